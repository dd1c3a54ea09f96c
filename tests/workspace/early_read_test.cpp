/*
 * Proves that a workspace read ahead of the window load equals what the load would read, and is
 * used at most once and only while projects.json is still the file it came from. The fixture
 * writes a two-project file, and read_workspace_early makes a copy from it. A test then hands that
 * copy to take_early_workspace itself, or puts it in the early_workspace slot of ProjectWindows,
 * where load_window_project finds it. The slot has to be filled before the load runs.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "fixtures.hpp"
#include "model/json_form.hpp"
#include "workspace/early_read.hpp"
#include "workspace/store.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

// The paths are built from dir by member initialisers, so dir must stay declared first. No test
// here writes connections.json.
struct EarlyReadTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path data = dir / "local.sorvel.postgres";
    std::filesystem::path projects = data / "projects.json";
    std::filesystem::path connections = data / "connections.json";

    void SetUp() override {
        auto two = testing::workspace_with({testing::project("p1", "First"), testing::project("p2", "Second")});
        // Nothing creates the data folder beforehand, so this write has to succeed without it.
        ASSERT_TRUE(write_workspace_file(projects, two));
    }
};

TEST_F(EarlyReadTest, AnswersTheWorkspaceAsTheLoadReadsIt) {
    auto early = read_workspace_early(projects);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->workspace, load_workspace_state(projects, connections).value());
}

TEST_F(EarlyReadTest, ReadsNothingTheLoadWouldRefuse) {
    // The invalid case is well-formed JSON whose active project p1 is not in its empty project
    // list, so parsing alone would not refuse it. The last case grows a good file with zero bytes
    // to one past the limit.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"missing", [](const auto& path) { std::filesystem::remove(path); }},
        {"not JSON", [](const auto& path) { write_file(path, "{"); }},
        {"invalid",
         [](const auto& path) { write_file(path, R"({"version":1,"activeProjectId":"p1","projects":[]})"); }},
        {"a folder", [](const auto& path) { std::filesystem::remove(path); std::filesystem::create_directory(path); }},
        {"a FIFO", [](const auto& path) { std::filesystem::remove(path); ::mkfifo(path.c_str(), 0600); }},
        {"over the limit", [](const auto& path) { std::filesystem::resize_file(path, max_workspace_bytes + 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave a directory or a FIFO at this path, so whatever is there is cleared
        // before a good file is written.
        std::filesystem::remove_all(projects);
        ASSERT_TRUE(write_workspace_file(projects, testing::small_workspace()));
        c.make(projects);
        // Opening a FIFO for reading normally waits for a writer and none exists here, so that
        // case also needs the call to return at all.
        EXPECT_FALSE(read_workspace_early(projects));
    }
}

TEST_F(EarlyReadTest, IsTakenOnlyWhileTheFileIsTheOneItWasReadFrom) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        bool taken;
    } cases[] = {
        {"unchanged", [](const auto&) {}, true},
        {"replaced by a save",
         [](const auto& path) {
             auto renamed = testing::workspace_with({testing::project("p1", "Renamed")});
             ASSERT_TRUE(write_workspace_file(path, renamed));
         },
         false},
        {"written in place",
         [](const auto& path) {
             // The extra newline leaves the JSON meaning the same workspace, so the copy must be
             // refused because the file changed, not because its content differs.
             std::ofstream(path, std::ios::app) << "\n";
         },
         false},
        {"removed", [](const auto& path) { std::filesystem::remove(path); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since the one before may have replaced, extended or removed
        // the file.
        ASSERT_TRUE(write_workspace_file(projects, testing::workspace_with({testing::project("p1", "First"),
                                                                            testing::project("p2", "Second")})));
        std::optional<EarlyWorkspace> early = read_workspace_early(projects);
        ASSERT_TRUE(early);
        c.change(projects);
        auto taken = take_early_workspace(early, projects);
        EXPECT_EQ(taken.has_value(), c.taken);
        EXPECT_FALSE(early);  // taken or dropped, never kept for a later load
    }
}

TEST_F(EarlyReadTest, TheWindowLoadTakesItOnceAndThenReadsTheFile) {
    ProjectWindows windows;
    auto early = read_workspace_early(projects);
    ASSERT_TRUE(early);
    // Told apart from the file by a name only this copy has.
    early->workspace.projects[0].name = "Read early";
    ASSERT_TRUE(windows.early_workspace.with([&](auto& slot) { slot = std::move(early); }));

    // The changed name exists only in memory, so seeing it here proves that this load used the
    // slot. The second load gives "First", which proves that the slot was emptied and the file
    // read.
    auto first = load_window_project(windows, projects, connections, "main");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->projects[0].name, "Read early");
    EXPECT_EQ(first->active_project_id, "p1");
    auto again = load_window_project(windows, projects, connections, "main");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->projects[0].name, "First");
}

TEST_F(EarlyReadTest, TheWindowLoadReadsAWorkspaceSavedSinceTheEarlyRead) {
    ProjectWindows windows;
    auto early = read_workspace_early(projects);
    ASSERT_TRUE(early);
    ASSERT_TRUE(windows.early_workspace.with([&](auto& slot) { slot = std::move(early); }));
    auto renamed = testing::workspace_with({testing::project("p1", "Renamed"), testing::project("p2", "Second")});
    // The slot still holds "First" when the file gets "Renamed", so a load that used the slot
    // without comparing it with the file would show the old name.
    ASSERT_TRUE(write_workspace_file(projects, renamed));

    auto loaded = load_window_project(windows, projects, connections, "main");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->projects[0].name, "Renamed");
}

}  // namespace
}  // namespace sorvel::workspace
