// The MCP project tools: the dispatcher, lookups, argument readers and the
// list, get, create, rename and remove_tab tools.
#include "mcp/project_tools.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/sentence_with.hpp"
#include "common/text_rules.hpp"
#include "model/json_form.hpp"
#include "sql_text/unicode_text.hpp"
#include "workspace/project_changes.hpp"
#include "workspace/store.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;
using model::ProjectWorkspace;

// Runs one project tool against the workspace held in the data folder. The dispatcher loads the
// state, a tool function works on that copy in memory and reports whether it edited anything, and
// only then is projects.json written. An error at any step returns before the write, so half-made
// changes vanish with the copy. Tools that edit an existing project fetch it through
// project_argument, which refuses one shown in a window; the reading tools use plain lookups or
// walk the list.
constexpr const char* projects_file_name = "projects.json";
constexpr const char* connections_file_name = "connections.json";

// Atomic, so two threads building ids at the same moment still draw different numbers.
std::atomic<std::uint64_t> id_counter{0};

std::string trimmed(const std::string& text) { return std::string(text::trim(text)); }

// Compares lower-cased names, so “Sales” and “SALES” collide. When renaming, skip is the project's
// own index; without it, changing only the case of a name would clash with the project itself.
std::expected<void, std::string> ensure_unique_project_name(const std::vector<ProjectWorkspace>& projects,
                                                            const std::string& name,
                                                            std::optional<std::size_t> skip) {
    const std::string wanted = sql_text::unicode::to_lower(name);
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (skip && *skip == i) continue;
        if (sql_text::unicode::to_lower(projects[i].name) == wanted) {
            return std::unexpected(std::string(workspace::project_name_taken));
        }
    }
    return {};
}

// Copies a fixed list of members out of the full JSON form. Whatever is not listed, such as the
// password, stays out of the answer, and a member added to the configuration later stays hidden
// until it is named here.
Json connection_entry(const model::ImportedSource& source) {
    const Json form = model::to_json_value(source.config);
    Json entry{{"id", source.id}, {"requiresPassword", source.requires_password}};
    for (const char* member :
         {"name", "host", "port", "database", "user", "tls", "readOnly", "environment", "searchPath"}) {
        if (auto it = form.find(member); it != form.end()) entry[member] = *it;
    }
    // Read from the configuration itself, so the member is present whether or not the form carries
    // it.
    entry["mcpAccess"] = source.config.mcp_access;
    // A missing or null tunnel leaves "ssh" out of the entry. For a present one the same listing
    // rule applies, so its auth member is not passed on.
    if (auto ssh = form.find("ssh"); ssh != form.end() && ssh->is_object()) {
        Json copied = Json::object();
        for (const char* member : {"enabled", "host", "port", "user"}) {
            if (auto it = ssh->find(member); it != ssh->end()) copied[member] = *it;
        }
        entry["ssh"] = std::move(copied);
    }
    return entry;
}

// Gives an explicit null for missing text, so a tab entry has the same keys whatever the tab
// holds.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json tab_entry(const model::ProjectTab& tab) {
    return Json{{"connectionId", optional_text(tab.data_source_id)},
                {"id", tab.id},
                {"name", tab.name},
                {"schema", optional_text(tab.schema_name)},
                {"sql", tab.sql}};
}

// What a tool hands back to the dispatcher. An editing tool must set edits to true, or its change
// is lost: the dispatcher then returns without writing the file.
struct ToolResult {
    Json value;
    bool edits = false;
};

using ToolOutcome = std::expected<ToolResult, std::string>;

ToolOutcome list_projects(const model::WorkspaceState& state, const OpenProjects& open) {
    // Starts as an array, so a workspace without projects answers [] and not null.
    Json list = Json::array();
    for (const auto& project : state.projects) list.push_back(mcp_list_projects_entry(project, open));
    return ToolResult{std::move(list)};
}

// Uses find_project and not project_argument, so a project that is open in a window can still be
// read.
ToolOutcome get_project(const model::WorkspaceState& state, const OpenProjects& open, const Json& arguments) {
    auto reference = string_argument(arguments, "project");
    if (!reference) return std::unexpected(reference.error());
    auto index = find_project(state.projects, *reference);
    if (!index) return std::unexpected(index.error());
    return ToolResult{mcp_project_details(state.projects[*index], open)};
}

// Builds the project in a local variable and appends it to the state only after each connection
// and tab has been accepted. The first refused element ends the call with its own sentence.
ToolOutcome create_project(model::WorkspaceState& state, const Json& arguments) {
    auto name = string_argument(arguments, "name");
    if (!name) return std::unexpected(name.error());
    const std::string project_name = trimmed(*name);
    if (auto unique = ensure_unique_project_name(state.projects, project_name, std::nullopt); !unique) {
        return std::unexpected(unique.error());
    }
    ProjectWorkspace project;
    project.id = new_mcp_id();
    project.name = project_name;
    // Calling find is valid here because string_argument has already returned a name, which it
    // does only for an object. A value that is not an array is treated as if it were absent.
    if (auto it = arguments.find("connections"); it != arguments.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (auto saved = mcp_save_connection(project, element); !saved) return std::unexpected(saved.error());
        }
    }
    if (auto it = arguments.find("tabs"); it != arguments.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (auto saved = mcp_save_tab(project, element); !saved) return std::unexpected(saved.error());
        }
    }
    // Taken before the project is moved into the state, since the moved-from variable can no
    // longer be described. The empty set makes openInWindow false for the new project.
    Json details = mcp_project_details(project, {});
    state.projects.push_back(std::move(project));
    return ToolResult{std::move(details), true};
}

// The index is needed before the name check, so that the project can be left out of it. As a
// result, a taken name is reported before the refusal for an open project.
ToolOutcome rename_project(model::WorkspaceState& state, const OpenProjects& open, const Json& arguments) {
    auto reference = string_argument(arguments, "project");
    if (!reference) return std::unexpected(reference.error());
    auto index = find_project(state.projects, *reference);
    if (!index) return std::unexpected(index.error());
    auto name = string_argument(arguments, "name");
    if (!name) return std::unexpected(name.error());
    const std::string project_name = trimmed(*name);
    if (auto unique = ensure_unique_project_name(state.projects, project_name, *index); !unique) {
        return std::unexpected(unique.error());
    }
    // Resolves the same reference a second time, now with the open-window check. The list has not
    // changed in between, so this is the project at index.
    auto project = project_argument(state.projects, open, arguments);
    if (!project) return std::unexpected(project.error());
    (*project)->name = project_name;
    return ToolResult{Json{{"projectId", (*project)->id}}, true};
}

// The one arguments object carries both the project reference and the tab's own members, so it is
// passed on whole. The project pointer stays valid because nothing here adds or removes projects.
ToolOutcome save_tab(model::WorkspaceState& state, const OpenProjects& open, const Json& arguments) {
    auto project = project_argument(state.projects, open, arguments);
    if (!project) return std::unexpected(project.error());
    auto tab = mcp_save_tab(**project, arguments);
    if (!tab) return std::unexpected(tab.error());
    return ToolResult{Json{{"projectId", (*project)->id}, {"tabId", *tab}}, true};
}

// Works like save_tab, with mcp_save_connection choosing between adding and editing.
ToolOutcome save_connection(model::WorkspaceState& state, const OpenProjects& open, const Json& arguments) {
    auto project = project_argument(state.projects, open, arguments);
    if (!project) return std::unexpected(project.error());
    auto connection = mcp_save_connection(**project, arguments);
    if (!connection) return std::unexpected(connection.error());
    return ToolResult{Json{{"connectionId", *connection}, {"projectId", (*project)->id}}, true};
}

// The tab is named by its id only; unlike projects and connections, it cannot be reached by name.
ToolOutcome remove_tab(model::WorkspaceState& state, const OpenProjects& open, const Json& arguments) {
    auto project = project_argument(state.projects, open, arguments);
    if (!project) return std::unexpected(project.error());
    auto tab = string_argument(arguments, "tab");
    if (!tab) return std::unexpected(tab.error());
    if (auto removed = mcp_remove_tab(**project, *tab); !removed) return std::unexpected(removed.error());
    return ToolResult{Json{{"projectId", (*project)->id}}, true};
}

// Matches tool names exactly. Database tools are recognised last so that they get a sentence of
// their own and not the one for unknown tools. create_project receives no set of open projects, as
// it touches no existing project.
ToolOutcome run_tool(model::WorkspaceState& state, const OpenProjects& open, const std::string& tool,
                     const Json& arguments) {
    if (tool == "list_projects") return list_projects(state, open);
    if (tool == "get_project") return get_project(state, open, arguments);
    if (tool == "create_project") return create_project(state, arguments);
    if (tool == "rename_project") return rename_project(state, open, arguments);
    if (tool == "save_tab") return save_tab(state, open, arguments);
    if (tool == "remove_tab") return remove_tab(state, open, arguments);
    if (tool == "save_connection") return save_connection(state, open, arguments);
    if (is_database_tool(tool)) return std::unexpected(std::string(database_tools_need_application));
    return std::unexpected(text::sentence_with("Unknown tool “{}”.", tool));
}

}  // namespace

// Decides which refusal run_tool gives. A new database tool has to be added here too, or run_tool
// calls it unknown.
bool is_database_tool(const std::string& tool) {
    return tool == "list_tables" || tool == "describe_table" || tool == "run_query";
}

// Each call loads the files afresh, so edits made between calls are seen. Two files are read but
// only projects.json is written back.
std::expected<ProjectToolAnswer, std::string> run_project_tool(const std::filesystem::path& data_directory,
                                                               const OpenProjects& open_projects,
                                                               const std::string& tool, const Json& arguments) {
    const auto projects_path = data_directory / projects_file_name;
    auto state = workspace::load_workspace_state(projects_path, data_directory / connections_file_name);
    if (!state) return std::unexpected(state.error());
    auto result = run_tool(*state, open_projects, tool, arguments);
    if (!result) return std::unexpected(result.error());
    // Reading tools leave here, so a plain lookup does not rewrite the file.
    if (!result->edits) return ProjectToolAnswer{std::move(result->value), false};
    // The state is moved into the writer and must not be used afterwards. The answer is a separate
    // JSON value and is still intact below.
    if (auto written = workspace::write_workspace_file(projects_path, std::move(*state)); !written) {
        return std::unexpected(written.error());
    }
    return ProjectToolAnswer{std::move(result->value), true};
}

// Two full passes, so an id anywhere in the list wins over a name. If the first project is named
// “p2” and the second has the id p2, the reference p2 gives index 1.
std::expected<std::size_t, std::string> find_project(const std::vector<ProjectWorkspace>& projects,
                                                     const std::string& reference) {
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (projects[i].id == reference) return i;
    }
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (workspace::same_project_name(projects[i].name, reference)) return i;
    }
    return std::unexpected(text::sentence_with("No project matches “{}”. Call list_projects.", reference));
}

// Stricter than find_project about names. With connections “Prod” and “prod”, the reference “PROD”
// is refused and the caller has to use an id, while a single match is accepted.
std::expected<std::size_t, std::string> find_connection(const std::vector<model::ImportedSource>& profiles,
                                                        const std::string& reference) {
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].id == reference) return i;
    }
    const std::string wanted = sql_text::unicode::to_lower(reference);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (sql_text::unicode::to_lower(profiles[i].config.name) != wanted) continue;
        // A second match ends the search at once; picking either one could send an edit to the
        // wrong database.
        if (found) return std::unexpected(text::sentence_with("Several connections are named “{}”. Use the connection id.", reference));
        found = i;
    }
    if (!found) return std::unexpected(text::sentence_with("No connection matches “{}”.", reference));
    return *found;
}

// An empty string counts as given. A number, a null or arguments that are not an object get the
// same sentence as a missing member.
std::expected<std::string, std::string> string_argument(const Json& arguments, const char* name) {
    if (arguments.is_object()) {
        if (auto it = arguments.find(name); it != arguments.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(text::sentence_with("“{}” is required.", name));
}

// The pointer refers to an element of the caller's vector, so it is valid only until that vector
// grows or loses elements. Changes made through it are changes to the loaded state.
std::expected<ProjectWorkspace*, std::string> project_argument(std::vector<ProjectWorkspace>& projects,
                                                               const OpenProjects& open_projects,
                                                               const Json& arguments) {
    auto reference = string_argument(arguments, "project");
    if (!reference) return std::unexpected(reference.error());
    auto index = find_project(projects, *reference);
    if (!index) return std::unexpected(index.error());
    ProjectWorkspace& project = projects[*index];
    // Checked by the project's id, because the reference may have been a name and the set is
    // matched against ids.
    if (open_projects.contains(project.id)) {
        return std::unexpected(text::sentence_with(
            "“{}” is open in a Sorvel window, which would overwrite this change. Switch that window to another "
            "project or close it, then retry.",
            project.name));
    }
    return &project;
}

// Each part covers a case the others miss: the counter separates calls within one clock tick, and
// the process id separates two processes whose counters are equal. Time 5000, process 42 and a
// first call give mcp-5000-42-0.
std::string new_mcp_id() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The clock's 64-bit count lasts until 2262; before 1970 it reads 0.
    const std::uint64_t time = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
    // fetch_add returns the value before the increment, so the first id of a process ends in 0.
    const std::uint64_t count = id_counter.fetch_add(1);
    return "mcp-" + std::to_string(time) + "-" + std::to_string(::getpid()) + "-" + std::to_string(count);
}

// Here "connections" and "tabs" are counts: a project with two data sources and three tabs gives 2
// and 3.
Json mcp_list_projects_entry(const ProjectWorkspace& project, const OpenProjects& open_projects) {
    return Json{{"connections", project.profiles.size()},
                {"id", project.id},
                {"name", project.name},
                {"openInWindow", open_projects.contains(project.id)},
                {"tabs", project.tabs.size()}};
}

// Starts from the list entry and replaces its two counts with full arrays under the same keys, so
// the shared members are built in one place.
Json mcp_project_details(const ProjectWorkspace& project, const OpenProjects& open_projects) {
    Json details = mcp_list_projects_entry(project, open_projects);
    Json connections = Json::array();
    for (const auto& source : project.profiles) connections.push_back(connection_entry(source));
    Json tabs = Json::array();
    for (const auto& tab : project.tabs) tabs.push_back(tab_entry(tab));
    details["connections"] = std::move(connections);
    details["tabs"] = std::move(tabs);
    return details;
}

// The tab_id text is read again after the erase, so it must not be a reference to the removed
// tab's own id.
std::expected<void, std::string> mcp_remove_tab(ProjectWorkspace& project, const std::string& tab_id) {
    auto it = std::find_if(project.tabs.begin(), project.tabs.end(), [&](const auto& tab) { return tab.id == tab_id; });
    if (it == project.tabs.end()) {
        return std::unexpected(text::sentence_with("No SQL tab has the id “{}”. Call get_project.", tab_id));
    }
    // Erasing such a tab would discard the row edits it holds, so it is left for the user to
    // close.
    if (!it->recovered_edits.empty() || it->transaction_interrupted) {
        return std::unexpected(std::string("This tab holds recovered unsent row edits. Review and close it in Sorvel."));
    }
    project.tabs.erase(it);
    // Keeps the active id pointing at an existing tab. With tabs A, B and C and B active, removing
    // B makes A active; removing the last tab leaves the id empty. Removing an inactive tab
    // changes nothing here.
    if (project.active_tab_id == tab_id) {
        project.active_tab_id = project.tabs.empty() ? std::string() : project.tabs.front().id;
    }
    return {};
}

}  // namespace sorvel::mcp
