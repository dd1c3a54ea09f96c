// The changes of projects.json a window makes, with their bindings: what is
// written, what the window is bound to afterwards, and the refusals.

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "fixtures.hpp"
#include "workspace/project_changes.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::workspace {
namespace {

// Two kinds of state are kept side by side: the projects stored on disk, and the bindings of
// windows to projects held in memory by windows. The tests check both after a change. Each starts
// with p1, p2 and p3 stored, p1 active, and "main" bound to p1. dir must be declared before files,
// whose paths are built from it.
struct ProjectChanges : ::testing::Test {
    testing::TempDir dir;
    WorkspaceFiles files{dir / "projects.json", dir / "connections.json"};
    ProjectWindows windows;

    void SetUp() override {
        auto w = testing::workspace_with(
            {testing::project("p1", "Default"), testing::project("p2", "Sales"), testing::project("p3", "HR")});
        ASSERT_TRUE(write_workspace_file(files.projects, w));
        bind("main", "p1");
    }
    // Returns nothing because ASSERT_TRUE can only be used in a function that returns void.
    void bind(const std::string& label, const std::string& project) {
        ASSERT_TRUE(register_project_window(windows, label, project));
    }
    // Reads the disk again at each call, so expectations see what was really written and not just
    // what a change returned.
    model::WorkspaceState stored() { return *read_workspace_file(files.projects); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& p : stored().projects) out.push_back(p.name);
        return out;
    }
};

TEST_F(ProjectChanges, SavingStoresOnlyTheWindowsProjectUnderItsStoredName) {
    // The name sent along differs from the stored one on purpose. The save takes over the tabs but
    // keeps "Default"; a new name has to go through rename_window_project.
    auto mine = testing::project("p1", "Renamed here");
    mine.tabs.front().sql = "SELECT 'saved';";
    auto saved = save_window_workspace(windows, files, "main", mine, nullptr);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->active_project_id, "p1");
    EXPECT_EQ(stored().projects[0].name, "Default");
    EXPECT_EQ(stored().projects[0].tabs[0].sql, "SELECT 'saved';");

    // "main" is bound to p1, so it may not save p2, even though p2 exists in the file.
    EXPECT_EQ(save_window_workspace(windows, files, "main", testing::project("p2", "Sales"), nullptr).error(),
              "This project belongs to a different window.");
    // Passed as the last argument, where the other calls give nullptr for no extra check. Its
    // error text comes back to the caller unchanged.
    auto refused = [](const model::WorkspaceState&, const model::ProjectWorkspace&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("refused"));
    };
    EXPECT_EQ(save_window_workspace(windows, files, "main", mine, refused).error(), "refused");
}

TEST_F(ProjectChanges, AnUnboundWindowSavingIsBoundToTheActiveProjectFirst) {
    // Frees p1, which "main" was showing, so that another window can be bound to it.
    unregister_project_window(windows, "main");
    // "project-4" was never registered. Saving p1 works because p1 is the stored active project
    // and so the one the window is bound to first.
    auto saved = save_window_workspace(windows, files, "project-4", testing::project("p1", "Default"), nullptr);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(window_showing_project(windows, "p1"), "project-4");
}

TEST_F(ProjectChanges, NamesAreComparedIgnoringCaseOnAddAndRename) {
    // Here the id is new and only the name clashes with "Sales". In the next call the name is new
    // and only the id clashes, and both give the same sentence.
    EXPECT_EQ(add_project_to_workspace(windows, files, "main", testing::project("p9", "sALES"), false).error(),
              "A project with this name or identifier already exists.");
    EXPECT_EQ(add_project_to_workspace(windows, files, "main", testing::project("p2", "Other"), false).error(),
              "A project with this name or identifier already exists.");
    EXPECT_EQ(rename_window_project(windows, files, "main", "hr").error(), "A project with this name already exists.");
    EXPECT_EQ(names(), (std::vector<std::string>{"Default", "Sales", "HR"}));

    // The project being renamed is left out of the comparison; otherwise changing only the case of
    // a name would clash with itself.
    auto renamed = rename_window_project(windows, files, "main", "DEFAULT");  // its own name in another case
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(names(), (std::vector<std::string>{"DEFAULT", "Sales", "HR"}));
    // Case is also ignored for letters outside ASCII, so comparing with an ASCII-only lowering
    // would not be enough.
    EXPECT_TRUE(same_project_name("ÄRGER", "ärger"));
}

TEST_F(ProjectChanges, AddingBindsTheWindowUnlessTheProjectGetsItsOwnWindow) {
    // The last argument asks for a separate window: p4 is added, but the stored active project and
    // the binding of "main" both stay at p1.
    auto separate = add_project_to_workspace(windows, files, "main", testing::project("p4", "Audit"), true);
    ASSERT_TRUE(separate) << separate.error();
    EXPECT_EQ(separate->active_project_id, "p1");
    EXPECT_EQ(stored().active_project_id, "p1");
    EXPECT_EQ(window_showing_project(windows, "p1"), "main");

    auto here = add_project_to_workspace(windows, files, "main", testing::project("p5", "Billing"), false);
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(here->active_project_id, "p5");
    EXPECT_EQ(stored().active_project_id, "p5");
    EXPECT_EQ(window_showing_project(windows, "p5"), "main");
    // Unlike a save, adding does not bind an unbound window to the active project first; it
    // refuses.
    EXPECT_EQ(add_project_to_workspace(windows, files, "project-9", testing::project("p6", "X"), false).error(),
              "Open a project first.");
}

TEST_F(ProjectChanges, SwitchingRefusesAProjectShownElsewhere) {
    bind("project-1", "p2");
    // The project exists, so the refusal comes from the binding of "project-1" and not from the
    // file.
    EXPECT_EQ(switch_window_project(windows, files, "main", "p2").error(), "This project is already open in another window.");
    EXPECT_EQ(switch_window_project(windows, files, "main", "gone").error(), "This project no longer exists.");
    auto switched = switch_window_project(windows, files, "main", "p3");
    ASSERT_TRUE(switched) << switched.error();
    // A switch changes both states: the active project in the file and the binding in memory.
    EXPECT_EQ(stored().active_project_id, "p3");
    EXPECT_EQ(window_showing_project(windows, "p3"), "main");
}

TEST_F(ProjectChanges, RemovingPicksTheFirstProjectNoWindowShows) {
    bind("project-1", "p2");
    auto removed = remove_project_from_workspace(windows, files, "main");
    ASSERT_TRUE(removed) << removed.error();
    // The result has two layers: an error means that the removal failed, while an empty value
    // inside a success means that it worked but left this window no project to show.
    ASSERT_TRUE(*removed);
    EXPECT_EQ((*removed)->active_project_id, "p3");        // p2 is open in project-1
    EXPECT_EQ(stored().active_project_id, "p2");            // the stored active one was removed: the first left
    EXPECT_EQ(names(), (std::vector<std::string>{"Sales", "HR"}));
    EXPECT_EQ(window_showing_project(windows, "p3"), "main");

    // Every remaining project shown elsewhere: nothing to show, the window keeps its binding until it closes.
    auto last = remove_project_from_workspace(windows, files, "main");
    ASSERT_TRUE(last) << last.error();
    // "main" removes p3, which leaves only p2, already open in "project-1". The removal is still
    // stored, as the names below show.
    EXPECT_FALSE(*last);
    EXPECT_EQ(names(), (std::vector<std::string>{"Sales"}));
    // p2 is now the only project, so this removal is refused and the workspace never becomes
    // empty.
    EXPECT_EQ(remove_project_from_workspace(windows, files, "project-1").error(), "Keep at least one project.");
}

}  // namespace
}  // namespace sorvel::workspace
