#pragma once

// The MCP tools that read and edit the workspace, their one dispatcher and the
// lookups and argument readers the other MCP tools share. The dispatcher
// takes no lock: its caller keeps every other writer of projects.json out.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_read.hpp"
#include "model/workspace.hpp"

namespace sorvel::mcp {

inline constexpr const char* database_tools_need_application =
    "Database tools run only through the running Sorvel application. Open Sorvel and retry.";

using OpenProjects = std::set<std::string>;

struct ProjectToolAnswer {
    model::Json value;
    bool changed = false;  // projects.json was rewritten
};

// True for list_tables, describe_table and run_query.
bool is_database_tool(const std::string& tool);

// Loads the workspace from the data directory, runs one tool on it and writes
// projects.json back when the tool changed it. Blocking.
std::expected<ProjectToolAnswer, std::string> run_project_tool(const std::filesystem::path& data_directory,
                                                               const OpenProjects& open_projects,
                                                               const std::string& tool,
                                                               const model::Json& arguments);

// By id, else the first whose name matches without regard to case.
std::expected<std::size_t, std::string> find_project(const std::vector<model::ProjectWorkspace>& projects,
                                                     const std::string& reference);

// By id, else the one data source whose name matches without regard to case.
std::expected<std::size_t, std::string> find_connection(const std::vector<model::ImportedSource>& profiles,
                                                        const std::string& reference);

// The member's text when it is a JSON string; otherwise "“name” is required."
std::expected<std::string, std::string> string_argument(const model::Json& arguments, const char* name);

// The project named by "project", refused when a window shows it.
std::expected<model::ProjectWorkspace*, std::string> project_argument(std::vector<model::ProjectWorkspace>& projects,
                                                                      const OpenProjects& open_projects,
                                                                      const model::Json& arguments);

// "mcp-<nanoseconds>-<process id>-<counter>", the counter shared by the process.
std::string new_mcp_id();

model::Json mcp_list_projects_entry(const model::ProjectWorkspace& project, const OpenProjects& open_projects);
model::Json mcp_project_details(const model::ProjectWorkspace& project, const OpenProjects& open_projects);

// Add or edit one tab or data source in place; the id, or a sentence with the project unchanged.
std::expected<std::string, std::string> mcp_save_tab(model::ProjectWorkspace& project, const model::Json& arguments);
std::expected<std::string, std::string> mcp_save_connection(model::ProjectWorkspace& project,
                                                            const model::Json& arguments);

std::expected<void, std::string> mcp_remove_tab(model::ProjectWorkspace& project, const std::string& tab_id);

}  // namespace sorvel::mcp
