/*
 * Decides what happens when the desktop application is asked to exit, ends, or loses a window. A
 * held exit is handed to a quit coordination, and a closed window gives up its consoles, tool
 * operation and assistant requests before the coordination hears of it.
 */
#include "app/run_events.hpp"

#include "app/coordination.hpp"
#include "app/window_consoles.hpp"
#include "assistant/requests.hpp"
#include "pg_tools/tool_operations.hpp"

namespace sorvel::app {

ExitDecision handle_exit_requested(Application& app, std::optional<int> status) {
    if (status) return ExitDecision::proceed;
    const bool installing = app.state().updates.busy.load();
    if (app.window_labels().empty() && !installing) return ExitDecision::proceed;
    if (installing) return ExitDecision::hold;  // the installation restarts the application
    // Without an id there is no coordination to time out, so no timeout is spawned, yet the exit
    // is still held.
    if (auto id = start_coordination(app, CoordinationKind::quit)) {
        spawn_coordination_timeout(app, *id, CoordinationKind::quit);
    }
    return ExitDecision::hold;
}

void handle_exit(Application& app) { assistant::stop_for_exit(app.state().assistant); }

void handle_window_destroyed(Application& app, const std::string& window_label) {
    auto& state = app.state();
    if (auto consoles = database::remove_project_window(state.project_windows, window_label)) {
        close_window_consoles(app, std::move(*consoles));
    }
    pg_tools::cancel_tool_operation(state.tool_operations, window_label, std::nullopt);
    assistant::release_window(state.assistant, window_label);
    auto answered = state.project_windows.coordination.with(
        [&](CoordinationRecord& record) { return coordination_window_closed(record, window_label); });
    // Runs after `with` has returned, on the outcome it handed out, rather than inside the
    // callback.
    if (answered) finish_coordination(app, *answered);
}

}  // namespace sorvel::app
