/*
 * Lets project commands work on the desktop shell's windows by running each request on the main
 * thread and waiting for its result. The window calls share one helper that reads the shell
 * pointer under a shared lock, while installing or clearing the pointer takes the same lock
 * exclusively.
 */
#include "app/shell_windows.hpp"

#include <mutex>

#include "shell/shell.hpp"

namespace sorvel::app {
namespace {

constexpr const char* no_shell = "Sorvel is not showing windows.";

}  // namespace

void ShellWindows::attach(shell::Shell* shell) {
    // The exclusive lock waits for calls already inside on_shell, so once attach(nullptr) returns,
    // none of them still uses the old shell.
    std::unique_lock held(lock_);
    shell_ = shell;
}

// Runs `call` with the shell on the main thread; `absent` when there is no
// shell or its loop ended before the call could run.
template <class Result, class Call>
Result ShellWindows::on_shell(Result absent, Call call) {
    // Held through the wait, because `shell` refers to an object that attach may otherwise take
    // away meanwhile. The callback can capture locals by reference since this frame stays until
    // run_on_main returns.
    std::shared_lock held(lock_);
    if (!shell_) return absent;
    Result result = absent;
    shell::Shell& shell = *shell_;
    if (!shell.run_on_main([&] { result = call(shell); })) return absent;
    return result;
}

bool ShellWindows::has_window(const std::string& label) {
    return on_shell(false, [&](shell::Shell& shell) { return shell.has_window(label); });
}

std::expected<void, std::string> ShellWindows::unminimize(const std::string& label) {
    using Result = std::expected<void, std::string>;
    return on_shell(Result(std::unexpect, no_shell), [&](shell::Shell& shell) { return shell.present_window(label); });
}

std::expected<void, std::string> ShellWindows::focus(const std::string& label) {
    using Result = std::expected<void, std::string>;
    return on_shell(Result(std::unexpect, no_shell), [&](shell::Shell& shell) { return shell.present_window(label); });
}

std::expected<void, std::string> ShellWindows::build(const workspace::ProjectWindowSettings& settings) {
    using Result = std::expected<void, std::string>;
    command::WindowConfig config;
    config.label = settings.label;
    config.page = settings.page;
    config.title = settings.title;
    config.width = static_cast<int>(settings.width);
    config.height = static_cast<int>(settings.height);
    return on_shell(Result(std::unexpect, no_shell), [&](shell::Shell& shell) -> Result {
        // Only success or the error text goes back to the caller; the value of a successful open
        // is dropped.
        auto opened = shell.open_window(config);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return {};
    });
}

std::expected<void, std::string> ShellWindows::set_title(const std::string& label, const std::string& title) {
    using Result = std::expected<void, std::string>;
    return on_shell(Result(std::unexpect, no_shell), [&](shell::Shell& shell) -> Result {
        shell.set_window_title(label, title);
        return {};
    });
}

}  // namespace sorvel::app
