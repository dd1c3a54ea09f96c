/*
 * Turns a LocalTurn into one blocking generation job and hands its outcome back to the awaiting
 * coroutine. The model id is resolved before anything is queued, so an unknown id never occupies a
 * worker. The job owns the turn and the identifier but only refers to `models`, which must outlive
 * the awaited call.
 */
#include "ai/dispatch/local_turn.hpp"

#include <utility>

#include "local_model/engine.hpp"
#include "local_model/storage.hpp"
#include "platform/paths.hpp"

namespace sorvel::ai {
namespace {

std::vector<local_model::LocalMessage> local_messages(const std::vector<ChatMessage>& conversation) {
    std::vector<local_model::LocalMessage> out;
    out.reserve(conversation.size());
    for (const auto& message : conversation) {
        // Any role other than assistant is sent as user, including one added to ChatRole later.
        out.push_back({message.role == ChatRole::assistant ? local_model::LocalMessage::Role::assistant
                                                           : local_model::LocalMessage::Role::user,
                       message.content});
    }
    return out;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> run_local_turn(command::Runtime& runtime,
                                                                        local_model::LocalModels& models,
                                                                        std::string identifier, LocalTurn turn) {
    auto spec = local_model::find_model_spec(models.catalog, turn.model_id);
    if (!spec) co_return std::unexpected(unsupported_local_model);

    // The folder is checked (and made) on the pool too: it touches the disk.
    auto job = [&models, identifier = std::move(identifier), filename = spec->filename,
                turn = std::move(turn)]() -> std::expected<std::string, std::string> {
        auto folder = local_model::local_models_dir(platform::application_data_directory(identifier));
        if (!folder) return std::unexpected(folder.error());
        // Refers to the job's own copy of the turn, so the delta callback below stays valid while
        // the generation runs.
        const DeltaTarget& target = turn.target;
        return local_model::run_local_generation(
            models.runtime, *folder / filename, turn.system_prompt, turn.prompt, local_messages(turn.conversation),
            turn.max_tokens, turn.inline_completion, turn.started, target.cancel,
            [&target](const std::string& text) { emit_phase_delta(target, text); });
    };
    // There are two layers of failure: the outer one means the job itself broke off and gets a
    // fixed text, while the inner one is the job's own error and passes through unchanged.
    auto outcome = co_await command::run_blocking_caught(runtime, std::move(job));
    if (!outcome) co_return std::unexpected(local_worker_stopped);
    co_return std::move(*outcome);
}

}  // namespace sorvel::ai
