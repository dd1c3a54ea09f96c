/*
 * Connects exit and window events to the coordination record and to the clean-up of a window's
 * work. An exit request without a status becomes a quit request to the windows, and a lost window
 * or page is turned into an answer. Results are acted on after the coordination lock is released.
 */
#include "coordination/run_events.hpp"

#include "assistant/requests.hpp"
#include "coordination/coordination.hpp"
#include "coordination/window_consoles.hpp"
#include "pg_tools/tool_operations.hpp"
#include "updates/status.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::coordination {

ExitDecision handle_exit_requested(Scope scope, std::optional<int> status) {
    if (status) return ExitDecision::proceed;
    const bool installing = scope.updates.install_running.load();
    if (scope.window_labels().empty() && !installing) return ExitDecision::proceed;
    if (installing) return ExitDecision::hold;  // the installation restarts the application
    // A refused start, for example while another request runs, still holds the exit; the timer is
    // started just for a request that began here.
    if (auto id = start_coordination(scope, CoordinationKind::quit)) {
        spawn_coordination_timeout(scope, *id, CoordinationKind::quit);
    }
    return ExitDecision::hold;
}

void handle_exit(Scope scope) { assistant::stop_for_exit(scope.assistant); }

void handle_window_destroyed(Scope scope, const std::string& window_label) {
    if (auto consoles = workspace::remove_project_window(scope.windows, window_label)) {
        close_window_consoles(scope.runtime, std::move(*consoles));
    }
    pg_tools::cancel_tool_operation(scope.tool_operations, window_label, std::nullopt);
    assistant::release_window(scope.assistant, window_label);
    // If the page was already gone, this second answer finds the window no longer pending and has
    // no effect.
    handle_page_gone(scope, window_label);
}

void handle_page_gone(Scope scope, const std::string& window_label) {
    auto answered = scope.windows.coordination.with(
        [&](CoordinationRecord& record) { return coordination_window_closed(record, window_label); });
    if (answered) finish_coordination(scope, *answered);
}

std::expected<void, std::string> window_may_open(Scope scope) {
    auto admitted = scope.windows.coordination.with([](const CoordinationRecord& record) { return admit_new_window(record); });
    if (!admitted) return {};  // an abandoned coordination lock blocks no window
    return *admitted;
}

}  // namespace sorvel::coordination
