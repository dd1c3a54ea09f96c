/*
 * Builds small, complete model values that a test can use as they are or alter in one field to
 * reach its case. The builders nest: a project gets one tab, a workspace wraps a list of projects,
 * and the small workspace is the one-project form.
 */
#pragma once

// Workspaces and profiles for the store and validation tests.

#include <string>
#include <vector>

#include "model/workspace.hpp"

namespace sorvel::testing {

inline model::ImportedSource profile(std::string id) {
    model::ImportedSource source;
    source.id = std::move(id);
    source.config.name = "Local";
    source.config.host = "localhost";
    source.config.database = "postgres";
    source.config.user = "postgres";
    source.requires_password = true;
    return source;
}

inline model::ProjectTab tab(std::string id, std::string name = "Query") {
    model::ProjectTab t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.sql = "SELECT 1;";
    t.saved_sql = t.sql;
    return t;
}

inline model::ProjectWorkspace project(std::string id, std::string name = "Project") {
    model::ProjectWorkspace p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.tabs.push_back(tab("t1"));
    // Must name the tab pushed above. Tab ids repeat between projects, as each project starts with
    // its own "t1".
    p.active_tab_id = "t1";
    return p;
}

inline model::WorkspaceState workspace_with(std::vector<model::ProjectWorkspace> projects) {
    model::WorkspaceState w;
    w.version = 1;
    // Read before the list is moved from below. An empty list still gets "p1", an active id that
    // matches no project.
    w.active_project_id = projects.empty() ? "p1" : projects.front().id;
    w.projects = std::move(projects);
    return w;
}

inline model::WorkspaceState small_workspace() { return workspace_with({project("p1")}); }

}  // namespace sorvel::testing
