// Opening project windows. The desktop shell is stood in for by a recording
// shell: what is checked here is the binding, numbering and clean-up around
// the shell's answers, which the shell's own tests do not see.

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "fixtures.hpp"
#include "workspace/project_window_open.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::workspace {
namespace {

// Writes the shell calls down as text in the order they arrive, so a test can compare a whole
// sequence at once. Questions through has_window are not recorded. The set of windows starts with
// "main" and grows with successful builds, which decides whether a later open can bring a window
// forward.
struct RecordingShell : ProjectWindowShell {
    std::set<std::string> windows{"main"};
    std::vector<std::string> calls;
    std::optional<std::string> refuse_build;

    bool has_window(const std::string& label) override { return windows.contains(label); }
    std::expected<void, std::string> unminimize(const std::string& label) override {
        calls.push_back("unminimize " + label);
        return {};
    }
    std::expected<void, std::string> focus(const std::string& label) override {
        calls.push_back("focus " + label);
        return {};
    }
    std::expected<void, std::string> build(const ProjectWindowSettings& s) override {
        // Recorded before the refusal is looked at, so a refused build also shows in calls but
        // adds no window. The sizes are cut to whole numbers to give text such as 1380x900.
        calls.push_back("build " + s.label + " " + s.page + " " + s.title + " " + std::to_string(int(s.width)) + "x" +
                        std::to_string(int(s.height)));
        if (refuse_build) return std::unexpected(*refuse_build);
        windows.insert(s.label);
        return {};
    }
    std::expected<void, std::string> set_title(const std::string& label, const std::string& title) override {
        calls.push_back("title " + label + " " + title);
        return {};
    }
};

struct OpenWindow : ::testing::Test {
    testing::TempDir dir;
    std::filesystem::path projects = dir / "projects.json";
    std::filesystem::path connections = dir / "connections.json";
    ProjectWindows windows;
    RecordingShell shell;

    // Stores three projects before each test. The assertion is fatal, so a test body does not run
    // against a missing workspace file.
    void SetUp() override {
        auto w = testing::workspace_with(
            {testing::project("p1", "Default"), testing::project("p2", "Sales"), testing::project("p3", "HR")});
        ASSERT_TRUE(write_workspace_file(projects, w));
    }
    std::expected<void, std::string> open(const std::string& project, const std::string& from = "main") {
        return create_project_window(windows, shell, projects, connections, from, project);
    }
};

// Traces the numbers: p2 takes 1, the refused attempt for p3 spends 2, and the retry gets 3. A
// label that failed is not handed out again.
TEST_F(OpenWindow, NumbersWindowsFromOneAndNeverReusesANumber) {
    ASSERT_TRUE(open("p2"));
    EXPECT_EQ(window_showing_project(windows, "p1"), "main");  // the calling window was bound on the way
    EXPECT_EQ(window_showing_project(windows, "p2"), "project-1");
    shell.refuse_build = "no display";
    EXPECT_EQ(open("p3").error(), "The project window could not be opened: no display");
    EXPECT_FALSE(window_showing_project(windows, "p3"));  // its registration was removed
    shell.refuse_build.reset();
    ASSERT_TRUE(open("p3"));
    EXPECT_EQ(window_showing_project(windows, "p3"), "project-3");
    EXPECT_EQ(shell.calls.front(), "build project-1 index.html Sales — Sorvel 1380x900");
}

TEST_F(OpenWindow, ProjectShownAlreadyComesToTheFront) {
    ASSERT_TRUE(open("p2"));
    // Drops the recorded build, so the comparison below covers just the two repeated opens.
    // Unminimize has to come before focus, and no further build may appear.
    shell.calls.clear();
    ASSERT_TRUE(open("p2"));                 // from another window
    ASSERT_TRUE(open("p1"));                 // the calling window's own project
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"unminimize project-1", "focus project-1", "unminimize main",
                                                     "focus main"}));
    ASSERT_TRUE(open("p3"));
    EXPECT_EQ(window_showing_project(windows, "p3"), "project-2");  // no number was spent meanwhile
}

// The registration names project-9, which the shell does not know. The open is refused: there is
// no window to bring forward, and a second one would show the same project twice.
TEST_F(OpenWindow, RefusesAProjectHeldByAWindowTheShellLost) {
    ASSERT_TRUE(register_project_window(windows, "project-9", "p2"));
    EXPECT_EQ(open("p2").error(), "This project is already open in another window.");
}

TEST_F(OpenWindow, UnknownProjectRegistersNothing) {
    EXPECT_EQ(open("nope").error(), "This project no longer exists.");
    // The first label is still free, so the refused open spent no number.
    EXPECT_EQ(next_project_window_label(windows), "project-1");
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(OpenWindow, TitleFollowsTheActiveProject) {
    auto w = testing::workspace_with({testing::project("p1", "Sales")});
    project_window_title(shell, "main", w);
    // With an active identifier that matches no project there is no name to show, so the second
    // call leaves the title alone; the one recorded entry comes from the first call.
    w.active_project_id = "missing";
    project_window_title(shell, "main", w);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"title main Sales — Sorvel"}));
}

}  // namespace
}  // namespace sorvel::workspace
