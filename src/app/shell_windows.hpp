#pragma once

// The project windows of the desktop shell as the project commands use them:
// each call moves to the main thread and waits there. Without a running shell
// (tests, command-line modes) no window exists and none can be built.

#include <shared_mutex>

#include "workspace/project_window_open.hpp"

namespace sorvel::shell {
class Shell;
}

namespace sorvel::app {

class ShellWindows final : public workspace::ProjectWindowShell {
public:
    // Installed while the shell runs; cleared before it goes.
    void attach(shell::Shell* shell);

    bool has_window(const std::string& label) override;
    std::expected<void, std::string> unminimize(const std::string& label) override;
    std::expected<void, std::string> focus(const std::string& label) override;
    std::expected<void, std::string> build(const workspace::ProjectWindowSettings& settings) override;
    std::expected<void, std::string> set_title(const std::string& label, const std::string& title) override;

private:
    template <class Result, class Call>
    Result on_shell(Result absent, Call call);

    std::shared_mutex lock_;
    shell::Shell* shell_ = nullptr;
};

}  // namespace sorvel::app
