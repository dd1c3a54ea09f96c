#include "app/window_consoles.hpp"

// Until the connection layer lands, a window holds no consoles: there is
// nothing to close, cancel or refuse.

namespace sorvel::app {

std::optional<workspace::ProjectWindow> remove_project_window(workspace::ProjectWindows& windows,
                                                              const std::string& window_label) {
    auto registry = windows.registry.lock();
    if (!registry) return std::nullopt;
    auto node = (*registry)->extract(window_label);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void close_window_consoles(Application&, const std::string&, workspace::ProjectWindow) {}

asio::awaitable<std::expected<void, std::string>> close_window_sessions(Application&, const std::string&) {
    co_return std::expected<void, std::string>{};
}

CommandOutcome cancel_console_export(Application&, const std::string&, const std::optional<std::string>&,
                                     const std::string&) {
    return ReplyJson(false);
}

}  // namespace sorvel::app
