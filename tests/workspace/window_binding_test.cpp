/*
 * Checks the registry that ties each window label to the project it shows. A project can be shown
 * by one window at a time: binding or registering a second one is refused, each with its own
 * sentence, and a refused window leaves no entry. Every test starts with its own ProjectWindows,
 * so labels count from 1 and no entries carry over.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "workspace/window_binding.hpp"

namespace sorvel::workspace {
namespace {

// The exception leaves the block while held still owns the lock, so the registry is given up by a
// failing holder and not released in the normal way. The exception is swallowed here, and the
// caller goes on with the abandoned registry.
void abandon_registry(ProjectWindows& windows) {
    try {
        auto held = windows.registry.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(WindowBinding, LabelsCountUpFromOneAndAreNeverReused) {
    ProjectWindows windows;
    EXPECT_EQ(next_project_window_label(windows), "project-1");
    EXPECT_EQ(next_project_window_label(windows), "project-2");
    EXPECT_EQ(next_project_window_label(windows), "project-3");
}

TEST(WindowBinding, TitleNamesTheProject) {
    EXPECT_EQ(project_window_title_text("Sales"), "Sales — Sorvel");
}

TEST(WindowBinding, UnboundWindowIsBoundToTheActiveProjectOnce) {
    ProjectWindows windows;
    EXPECT_EQ(bind_window_project(windows, "main", "default").value(), "default");
    // Bound now: the active project no longer matters.
    EXPECT_EQ(bind_window_project(windows, "main", "other").value(), "default");
    EXPECT_EQ(window_showing_project(windows, "default"), "main");
}

TEST(WindowBinding, UnboundWindowIsRefusedAProjectShownElsewhere) {
    ProjectWindows windows;
    ASSERT_TRUE(register_project_window(windows, "project-3", "default"));
    EXPECT_EQ(bind_window_project(windows, "main", "default").error(),
              "The project is already open in another window.");
    EXPECT_FALSE(unregister_project_window(windows, "main"));  // nothing was registered
}

TEST(WindowBinding, NewWindowIsRefusedAProjectShownElsewhere) {
    ProjectWindows windows;
    ASSERT_TRUE(bind_window_project(windows, "main", "sales"));
    EXPECT_EQ(register_project_window(windows, "project-1", "sales").error(),
              "This project is already open in another window.");
    EXPECT_TRUE(register_project_window(windows, "project-1", "hr"));
    EXPECT_EQ(window_showing_project(windows, "hr"), "project-1");
}

TEST(WindowBinding, UnregisterAnswersTheRemovedEntryOnce) {
    ProjectWindows windows;
    ASSERT_TRUE(register_project_window(windows, "project-1", "hr"));
    auto removed = unregister_project_window(windows, "project-1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->project_id, "hr");
    EXPECT_FALSE(unregister_project_window(windows, "project-1"));
    EXPECT_FALSE(window_showing_project(windows, "hr"));
}

// "hr" is registered first, so the empty answers come from the abandoned registry and not from a
// missing entry. Lookup and removal answer as if nothing were there, while binding and registering
// report an error.
TEST(WindowBinding, AbandonedRegistryIsUnavailableOrSilent) {
    ProjectWindows windows;
    ASSERT_TRUE(register_project_window(windows, "project-1", "hr"));
    abandon_registry(windows);
    EXPECT_FALSE(window_showing_project(windows, "hr"));
    EXPECT_FALSE(unregister_project_window(windows, "project-1"));
    EXPECT_EQ(bind_window_project(windows, "main", "hr").error(), "Project windows are unavailable.");
    EXPECT_EQ(register_project_window(windows, "project-2", "x").error(), "Project windows are unavailable.");
}

}  // namespace
}  // namespace sorvel::workspace
