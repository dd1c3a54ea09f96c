#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/application.hpp"
#include "app/run_events.hpp"
#include "datagrip/startup.hpp"
#include "shell/shell.hpp"

namespace sorvel::app {
namespace {

// Automation only when the WebDriver harness started us: it passes the flag
// and the inspector server address that its session connects to.
bool started_for_automation(const std::vector<std::string>& arguments) {
    const bool flag = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end();
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    return flag && inspector && *inspector;
}

}  // namespace

void run_application(const std::vector<std::string>& arguments) {
    Application app(generate_app_context_on_thread());
    int status = 0;
    {
        shell::Shell shell(app, shell::ShellOptions{.automation = started_for_automation(arguments)});
        shell.on_ready([&] {
            if (auto started = datagrip::run_startup_tasks(app); !started) {
                std::fprintf(stderr, "%s\n", started.error().c_str());
                shell.quit();
            }
        });
        status = shell.run();
        handle_exit(app);
    }
    app.runtime().stop();
    std::exit(status);
}

}  // namespace sorvel::app
