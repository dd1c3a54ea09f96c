/*
 * Reads and saves the cloud AI settings for the commands. Both coroutines pack the path lookup and
 * the settings call into one closure and run it through the blocking runner, so file work stays
 * out of the coroutine itself. The result has two layers: the outer one says whether the closure
 * completed, the inner one holds the status or the sentence why there is none.
 */
#include "ipc/assistant/ai_cloud.hpp"

#include "ai/cloud/cloud_settings.hpp"
#include "command/app_config.hpp"
#include "command/runtime.hpp"

namespace sorvel::ipc {
namespace {

constexpr const char* status_unavailable = "Cloud AI settings are unavailable.";
constexpr const char* save_failed = "Cloud AI settings could not be saved.";

command::CommandOutcome reply(std::expected<ai::CloudStatus, std::string> status) {
    if (!status) return command::fail(std::move(status.error()));
    return model::write_json_value(*status);
}

}  // namespace

asio::awaitable<command::CommandOutcome> ai_cloud_status(command::CommandContext& context, ai::CloudState& state) {
    // The identifier is copied into the closure, but the state is held by reference and must stay
    // alive until the work has finished.
    auto work = [&state, identifier = context.config.identifier]() -> std::expected<ai::CloudStatus, std::string> {
        auto path = ai::cloud_config_path(identifier);
        if (!path) return std::unexpected(path.error());
        return ai::cloud_config_snapshot(state, *path);
    };
    auto status = co_await command::run_blocking_caught(context.runtime, std::move(work));
    // Only a failure of the run itself gets this fixed sentence; an error returned by the closure
    // keeps its own text through reply().
    if (!status) co_return command::fail(status_unavailable);
    co_return reply(std::move(*status));
}

asio::awaitable<command::CommandOutcome> configure_ai_cloud(command::CommandContext& context, ai::CloudState& state,
                                                            ai::CloudConfig config,
                                                            std::optional<std::string> session_api_key,
                                                            std::uint64_t expected_revision) {
    // The expected revision travels with the new settings into the save call, so the comparison
    // belongs to the save and is not made here beforehand.
    auto work = [&state, identifier = context.config.identifier, config = std::move(config),
                 key = std::move(session_api_key),
                 expected_revision]() -> std::expected<ai::CloudStatus, std::string> {
        auto path = ai::cloud_config_path(identifier);
        if (!path) return std::unexpected(path.error());
        return ai::save_cloud_config(state, *path, config, key, expected_revision);
    };
    auto status = co_await command::run_blocking_caught(context.runtime, std::move(work));
    if (!status) co_return command::fail(save_failed);
    co_return reply(std::move(*status));
}

}  // namespace sorvel::ipc
