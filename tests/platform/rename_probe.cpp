// Saves each of the application's files once in the folder it is given, as
// the application does, so that a test can watch the system calls (strace):
// projects.json, connections.json, a project package and a diagnostics report.
//   sorvel_rename_probe <folder>
#include <cstdio>
#include <filesystem>

#include "../workspace/fixtures.hpp"
#include "diagnostics/report.hpp"
#include "workspace/project_package.hpp"
#include "workspace/store.hpp"

int main(int argc, char** argv) {
    using namespace sorvel;
    if (argc != 2) return 2;
    const std::filesystem::path folder(argv[1]);
    int failures = 0;
    auto report = [&](bool done, const char* what) {
        if (done) return;
        std::fprintf(stderr, "could not save %s\n", what);
        ++failures;
    };
    report(workspace::write_workspace_file(folder / "projects.json", testing::small_workspace()).has_value(),
           "projects.json");
    report(workspace::write_connection_profiles(folder / "connections.json", {testing::profile("p")}).has_value(),
           "connections.json");
    report(workspace::export_project_package_task(folder / "project.sorvel", "{}\n").has_value(), "the package");
    report(diagnostics::write_diagnostics_report(folder / "report.json", diagnostics::DiagnosticsReport{}).has_value(),
           "the report");
    return failures == 0 ? 0 : 1;
}
