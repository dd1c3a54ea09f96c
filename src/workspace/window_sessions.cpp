#include "workspace/window_sessions.hpp"

namespace sorvel::workspace {

asio::awaitable<std::expected<ClosingWindow, AppError>> guard_window_sessions(workspace::ProjectWindows& windows,
                                                                              std::string label) {
    auto change = begin_window_change(windows, label);
    if (!change) co_return std::unexpected(postgres::app_error_from_message(std::move(change.error())));
    ClosingWindow closing{std::move(*change), {}};
    for (const auto& entry : closing.change.consoles()) {
        auto guard = co_await database::close_database_session_guarded(entry.second);
        if (!guard) co_return std::unexpected(std::move(guard.error()));
        closing.guards.push_back(std::move(*guard));
    }
    co_return closing;
}

std::expected<void, AppError> close_guarded_sessions(ClosingWindow closing) {
    std::expected<void, AppError> outcome;
    for (auto& guard : closing.guards) {
        auto cleared = database::clear_database_session(guard.console(), false);
        if (!cleared && outcome) outcome = std::move(cleared);
        guard.release();
    }
    closing.change.release();
    return outcome;
}

}  // namespace sorvel::workspace
