/*
 * Reports and changes which installed assistants are approved. Both coroutines resolve the grants
 * path, obtain the settings, and derive the status from them, stopping with the error's own text
 * at the first step that fails. The configuring one also sends the new status to all windows.
 */
#include "ipc/assistant/installed_assistants.hpp"

#include "ai/grants/installed_status.hpp"
#include "command/app_config.hpp"
#include "command/events.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> installed_assistant_status(command::CommandContext& context,
                                                                    ai::Grants& grants) {
    auto path = ai::grants_path(context.config.identifier);
    if (!path) co_return command::fail(path.error());
    auto settings = ai::load_grants(grants, *path);
    if (!settings) co_return command::fail(settings.error());
    auto status = co_await ai::installed_status(std::move(*settings));
    co_return model::write_json_value(status);
}

asio::awaitable<command::CommandOutcome> configure_installed_assistant(command::CommandContext& context,
                                                                       ai::Grants& grants, std::string provider,
                                                                       bool approved, std::uint64_t expected_revision) {
    auto path = ai::grants_path(context.config.identifier);
    if (!path) co_return command::fail(path.error());
    ai::InstalledProvider chosen = ai::InstalledProvider::codex;
    for (auto candidate : ai::installed_providers) {
        if (ai::provider_name(candidate) == provider) chosen = candidate;
    }
    // The new status is computed from the settings this call returns, not from a second load. A
    // refused change returns here, so no event is sent for it.
    auto settings = ai::configure_grant(grants, *path, chosen, approved, expected_revision);
    if (!settings) co_return command::fail(settings.error());
    auto status = co_await ai::installed_status(std::move(*settings));
    // One JSON value serves as both event payload and reply, so the calling window and the others
    // see the same status.
    auto reply = model::write_json_value(status);
    context.events.emit(command::EventTarget::all(), ai::installed_assistants_changed_event, reply);
    co_return reply;
}

}  // namespace sorvel::ipc
