#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "command/runtime.hpp"
#include "coordination/run_events.hpp"
#include "datagrip/startup.hpp"
#include "workspace/store.hpp"
#include "mcp/bridge.hpp"
#include "platform/paths.hpp"
#include "shell/shell.hpp"
#include "updates/install.hpp"
#include "updates/install_location.hpp"

namespace sorvel::app {
namespace {

// Automation only when the WebDriver harness started us: it passes the flag
// and the inspector server address that its session connects to.
bool started_for_automation(const std::vector<std::string>& arguments) {
    const bool flag = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    return flag && inspector && *inspector;
}

shell::ShellHandlers shell_handlers(Application& app) {
    return {
        .commands = command_handler(app),
        .exit_requested =
            [&app](std::optional<int> status) {
                return coordination::handle_exit_requested(app.coordination_scope(), status) ==
                       coordination::ExitDecision::proceed;
            },
        .window_destroyed =
            [&app](const std::string& label) { coordination::handle_window_destroyed(app.coordination_scope(), label); },
        .page_gone = [&app](const std::string& label) { coordination::handle_page_gone(app.coordination_scope(), label); },
        .window_may_open = [&app] { return coordination::window_may_open(app.coordination_scope()); },
    };
}

// Merges a pending DataGrip import on the blocking pool while holding the workspace lock.
asio::awaitable<void> apply_startup_import(Application& app, std::optional<AsyncMutex::Guard> held, std::filesystem::path projects) {
    if (!held) held.emplace(co_await app.state().project_windows.workspace.lock());
    auto work = [&app, projects = std::move(projects)] {
        return datagrip::run_startup_tasks(app.state().startup_import_error, projects,
                                           workspace::connection_profiles_path(app.config().identifier));
    };
    // Fails only when the import status was abandoned; the window's load then reports that status itself.
    if (auto started = co_await command::run_blocking(app.runtime(), std::move(work)); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
    }
}

// Reads and validates the workspace on the blocking pool while the first window's page starts; its load waits for
// the workspace lock held here and then takes what was read, unless projects.json changed meanwhile.
asio::awaitable<void> read_workspace_ahead(Application& app, [[maybe_unused]] AsyncMutex::Guard held,
                                           std::filesystem::path projects) {
    auto work = [projects = std::move(projects)] { return workspace::read_workspace_early(projects); };
    auto early = co_await command::run_blocking(app.runtime(), std::move(work));
    if (!early) co_return;
    (void)app.state().project_windows.early_workspace.with(
        [&early](std::optional<workspace::EarlyWorkspace>& slot) { slot = std::move(early); });
}

}  // namespace

void run_application(const std::vector<std::string>& arguments) {
    Application app(generate_app_context_on_thread());
    int status = 0;
    {
        shell::Shell shell(app.config(), shell_handlers(app), shell::ShellOptions{.automation = started_for_automation(arguments),
                                                                           .start_commands = {"load_workspace"}});
        app.events().set_sink([&shell](const command::EventTarget& target, std::string_view event,
                                       const command::ReplyJson& payload) { shell.emit(target, event, payload); });
        app.file_dialogs().set_presenter([&shell](command::FileDialogRequest request,
                                                  std::function<void(command::FileDialogAnswer)> done) {
            shell.post([&shell, request = std::move(request), done = std::move(done)]() mutable {
                shell.show_file_dialog(request, std::move(done));
            });
        });
        app.shell_windows().attach(&shell);
        app.shell_control() = coordination::ShellControl{
            .window_labels = [&shell] { return shell.window_labels(); },
            .exit = [&shell](int code) { shell.post([&shell, code] { shell.request_exit(code); }); },
        };
        shell.on_ready([&] {
            auto projects = workspace::projects_file_path(app.config().identifier);
            // A start with a pending DataGrip import merges it; any other reads the workspace ahead. Either way the
            // workspace lock, taken here before any page can ask, keeps the window's first load waiting for it.
            if (projects && datagrip::startup_import_pending(*projects)) {
                app.runtime().spawn(apply_startup_import(app, app.state().project_windows.workspace.try_lock(), std::move(*projects)));
            } else if (projects) {
                if (auto held = app.state().project_windows.workspace.try_lock()) {
                    app.runtime().spawn(read_workspace_ahead(app, std::move(*held), std::move(*projects)));
                }
            }
            if (auto directory = platform::application_data_directory(app.config().identifier)) {
                mcp::start_mcp_bridge(std::make_shared<const mcp::McpBridgeContext>(mcp::McpBridgeContext{
                    app.runtime(), app.events(), app.state().project_windows, app.config().identifier, *directory}));
            }
        });
        status = shell.run();
        coordination::handle_exit(app.coordination_scope());
        app.state().local_models.runtime.release_model_cache();
        app.shell_windows().attach(nullptr);
        app.shell_control() = {};
        app.file_dialogs().set_presenter(nullptr);
        app.events().set_sink(nullptr);
    }
    app.runtime().stop();
    if (status == updates::restart_exit_code) updates::restart_installed(updates::install_prefix, arguments);
    std::exit(status == updates::restart_exit_code ? 1 : status);
}

}  // namespace sorvel::app
