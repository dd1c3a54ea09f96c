/*
 * Picks what the process does from its first argument: one of three command-line modes, or the
 * desktop application. Each mode first finds the data directory through the same configuration the
 * desktop uses, and reports failures on standard error with status 1. The two import modes stop at
 * the first failure and print their report as JSON on standard output, while the server mode runs
 * even without a directory.
 */
#include "app/entry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run.hpp"
#include "datagrip/credential_transfer.hpp"
#include "datagrip/projects_import.hpp"
#include "mcp/server.hpp"
#include "platform/paths.hpp"
#include "workspace/store.hpp"

namespace sorvel::app {
namespace {

// Returns the exit status 1, so a mode can print its sentence and leave in one statement.
int fail_mode(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return 1;
}

// The data directory of the command-line modes; they need HOME.
std::expected<std::filesystem::path, std::string> command_line_data_directory() {
    const auto identifier = generate_app_context_on_thread().identifier;
    const char* home = std::getenv("HOME");
    // An unset HOME and an empty one are refused alike.
    if (!home || !*home) return std::unexpected(std::string("The application data directory is unavailable."));
    return platform::application_data_directory(identifier);
}

// A refused data folder is said on standard error as in the other modes, and
// the server still runs so that the client's user reads it in every tool's answer.
int run_mcp_mode() {
    auto directory = command_line_data_directory();
    // Noted before the directory is moved into the server, because the exit status still depends
    // on it afterwards.
    const bool refused = !directory;
    if (refused) fail_mode(directory.error());
    // A client that closes its end ends the server through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    mcp::run_mcp_server(std::move(directory), command_line_data_directory);
    return refused ? 1 : 0;
}

int run_datagrip_passwords_mode(const std::vector<std::string>& ids) {
    auto directory = command_line_data_directory();
    if (!directory) return fail_mode(directory.error());
    struct stat info {};
    const auto workspace = *directory / "projects.json";
    // stat follows symbolic links, so a link to a regular file is accepted; a missing file or a
    // directory ends the mode here.
    if (::stat(workspace.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail_mode("Open a Sorvel project and import its DataGrip settings first.");
    }
    auto loaded = workspace::load_workspace_state(workspace, *directory / "connections.json");
    if (!loaded) return fail_mode(loaded.error());
    // A workspace can load and still name an active project that is not in its list, so the lookup
    // is checked before use.
    const auto active = std::find_if(loaded->projects.begin(), loaded->projects.end(),
                                     [&](const model::ProjectWorkspace& p) { return p.id == loaded->active_project_id; });
    if (active == loaded->projects.end()) return fail_mode("The active project is unavailable.");
    auto selected = datagrip::select_datagrip_sources(active->profiles, ids);
    if (!selected) return fail_mode(selected.error());
    const auto identifier = generate_app_context_on_thread().identifier;
    const auto reports = datagrip::transfer_datagrip_credentials(identifier, active->id, *selected);
    // The status is 0 whatever the reports contain; a caller has to read the JSON for the outcome.
    std::printf("%s\n", model::write_json(reports, model::JsonStyle::compact).c_str());
    return 0;
}

int run_datagrip_projects_mode() {
    auto directory = command_line_data_directory();
    if (!directory) return fail_mode(directory.error());
    const auto identifier = generate_app_context_on_thread().identifier;
    // HOME can be passed on unchecked only because command_line_data_directory has already refused
    // a null one; keep that call first.
    auto report = datagrip::import_datagrip_projects(identifier, std::getenv("HOME"), *directory / "projects.json");
    if (!report) return fail_mode(report.error());
    std::printf("%s\n", model::write_json(*report, model::JsonStyle::compact).c_str());
    return 0;
}

}  // namespace

int application_main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (!arguments.empty()) {
        // Exact, case-sensitive comparison of the first argument only.
        const std::string& mode = arguments.front();
        if (mode == "--mcp") return run_mcp_mode();
        if (mode == "--import-datagrip-passwords") {
            // Everything after the mode is an id: "--import-datagrip-passwords a b" gives {a, b},
            // and the mode alone gives an empty list.
            return run_datagrip_passwords_mode(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        }
        if (mode == "--import-datagrip-projects") return run_datagrip_projects_mode();
    }
    // Reached also when a mode name stands later, as in "--automation --mcp". The call ends the
    // process through std::exit, so control never arrives at the end of this function without a
    // return value.
    run_application(arguments);
}

}  // namespace sorvel::app
