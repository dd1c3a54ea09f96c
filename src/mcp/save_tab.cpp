// save_tab: adds or edits one SQL draft tab of a project; nothing runs.
#include <algorithm>
#include <variant>

#include "common/sentence_with.hpp"
#include "mcp/project_tools.hpp"
#include "model/json_form.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;

// Three cases travel to the end of the function: monostate when the argument is absent and the tab
// keeps its connection, Detach for an explicit null, a string for the id of a profile that was
// found.
struct Detach {};
using ConnectionRequest = std::variant<std::monostate, Detach, std::string>;

}  // namespace

// Everything that can refuse the call comes before the first change to the project, so an error
// leaves its tabs as they were. Keep new checks above the push_back.
std::expected<std::string, std::string> mcp_save_tab(model::ProjectWorkspace& project, const Json& arguments) {
    const Json no_members = Json::object();
    const Json& given = arguments.is_object() ? arguments : no_members;

    ConnectionRequest connection;
    if (auto it = given.find("connection"); it != given.end()) {
        if (it->is_string()) {
            auto index = find_connection(project.profiles, it->get<std::string>());
            if (!index) return std::unexpected(index.error());
            // The profile's id is stored even when the caller gave a name.
            connection = project.profiles[*index].id;
        } else if (it->is_null()) {
            connection = Detach{};
        } else {
            return std::unexpected(std::string("“connection” must be a connection id or name."));
        }
    }

    model::ProjectTab* tab = nullptr;
    if (auto it = given.find("tab"); it != given.end() && it->is_string()) {
        const auto& id = it->get_ref<const std::string&>();
        auto found = std::find_if(project.tabs.begin(), project.tabs.end(), [&](const auto& t) { return t.id == id; });
        if (found == project.tabs.end()) {
            return std::unexpected(text::sentence_with("No SQL tab has the id “{}”. Call get_project.", id));
        }
        tab = &*found;
    } else {
        const Json start{{"id", new_mcp_id()}, {"name", "Query"}, {"sql", ""}, {"savedSql", ""}, {"path", nullptr}};
        auto created = model::read_json_value<model::ProjectTab>(start);
        if (!created) return std::unexpected(std::string("The SQL tab could not be created."));
        // Must precede push_back: it tests for the first tab and reads the id before the tab is
        // moved away.
        if (project.tabs.empty()) project.active_tab_id = created->id;
        project.tabs.push_back(std::move(*created));
        tab = &project.tabs.back();
    }

    if (auto it = given.find("name"); it != given.end() && it->is_string()) tab->name = it->get<std::string>();
    if (auto it = given.find("sql"); it != given.end() && it->is_string()) {
        // Compared before sql is overwritten. Without a path, sql "a" and saved "a" both become
        // "b"; if saved was already different, only sql changes.
        const bool saved_follows = !tab->path && tab->sql == tab->saved_sql;
        tab->sql = it->get<std::string>();
        if (saved_follows) tab->saved_sql = tab->sql;
    }
    if (auto* id = std::get_if<std::string>(&connection)) tab->data_source_id = *id;
    else if (std::holds_alternative<Detach>(connection)) tab->data_source_id.reset();
    // Absent leaves the schema alone; null or any other non-string clears it, while a connection
    // of a wrong type is refused.
    if (auto it = given.find("schema"); it != given.end()) {
        if (it->is_string()) tab->schema_name = it->get<std::string>();
        else tab->schema_name.reset();
    }
    return tab->id;
}

}  // namespace sorvel::mcp
