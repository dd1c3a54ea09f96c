// The MCP tool catalogue as JSON values.
#include "mcp/catalogue.hpp"

#include <string>

namespace sorvel::mcp {
namespace {

using model::Json;

// Appended to the description of each tool that needs a database connection, so the client reads
// the conditions together with the purpose.
constexpr const char* database_note =
    "Requires Sorvel to be running and a connection whose mcpAccess the user enabled in Sorvel. Runs in a separate "
    "read-only transaction; the rows are returned to this client.";
constexpr const char* open_window_note = "Fails while the project is open in a Sorvel window.";

// Puts the single space between the two texts itself, so neither should bring its own.
std::string with_note(const char* sentence, const char* note) { return std::string(sentence) + " " + note; }

Json typed(const char* type) { return Json{{"type", type}}; }

Json typed(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// nullable("string") gives {"type": ["string", "null"]}, so a client may send null as well as
// leave the field out; plain typed fields do not admit null.
Json nullable(const char* type) { return Json{{"type", Json::array({type, "null"})}}; }

// A null `required` leaves the key out altogether, which makes every property optional.
// object_schema(Json::object()) gives an object type with empty properties, as used for a tool
// without arguments.
Json object_schema(Json properties, Json required = nullptr) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.is_null()) schema["required"] = std::move(required);
    return schema;
}

Json project_selector() { return typed("string", "Project id or exact name."); }

Json database_connection_selector() { return typed("string", "Connection id or name."); }

// Shared by save_connection and the items of create_project. Nothing is marked required here,
// because an edit sends only the fields it changes; each caller adds its own requirements. There
// is no password field, in keeping with the tool descriptions.
Json connection_fields() {
    Json ssh{{"type", Json::array({"object", "null"})},
             {"description", "SSH tunnel endpoint. Authentication is configured in Sorvel."},
             {"properties",
              {{"enabled", typed("boolean")}, {"host", typed("string")}, {"port", typed("integer")},
               {"user", typed("string")}}}};
    // tls and environment list their values with enum and no type, which lets environment offer
    // null beside its three names.
    return Json{
        {"name", typed("string")},
        {"host", typed("string")},
        {"port", typed("integer")},
        {"database", typed("string")},
        {"user", typed("string")},
        {"tls",
         {{"enum", Json::array({"disable", "prefer", "require", "verifyca", "verify"})},
          {"description", "New connections only. Defaults to prefer."}}},
        {"readOnly", typed("boolean")},
        {"environment", {{"enum", Json::array({"development", "staging", "production", nullptr})}}},
        {"searchPath", nullable("string")},
        {"ssh", std::move(ssh)},
    };
}

Json tab_fields() {
    // nullable takes no description, so that key is added afterwards.
    Json connection = nullable("string");
    connection["description"] = "Connection id or name in the same project.";
    return Json{
        {"name", typed("string")},
        {"sql", typed("string")},
        {"connection", std::move(connection)},
        {"schema", nullable("string")},
    };
}

// The bridge chooses between the database path and the project path by this name, so a rename here
// has to be matched in the code that recognises the names.
Json tool(const char* name, std::string description, Json input_schema) {
    return Json{{"name", name}, {"description", std::move(description)}, {"inputSchema", std::move(input_schema)}};
}

}  // namespace

// Builds the shared field sets once per call, copies them for each tool and adds that tool's own
// properties to the copy. A change to a shared set therefore reaches every tool built from it.
Json mcp_tool_catalogue() {
    const Json connections = connection_fields();
    const Json tabs = tab_fields();
    Json database_selectors{{"project", project_selector()}, {"connection", database_connection_selector()}};

    // A copy, so that schema and table do not turn up among the arguments of list_tables and
    // run_query.
    Json describe_properties = database_selectors;
    describe_properties["schema"] = typed("string");
    describe_properties["table"] = typed("string");

    Json query_properties = database_selectors;
    query_properties["sql"] = typed("string", "One SELECT, VALUES or WITH query without parameters.");
    // The range is given in words only: the schema sets no minimum or maximum, so 5000 still
    // matches it as an integer.
    query_properties["maxRows"] = typed("integer", "1 to 1000. Defaults to 200.");

    Json save_connection_properties = connections;
    save_connection_properties["project"] = project_selector();
    // Host, database and user are needed only when adding, a condition that the plain required
    // list cannot express. The description states it, and the schema requires just the project.
    save_connection_properties["connection"] =
        typed("string", "Id or name of the connection to edit. Omit to add one; host, database and user are then required.");

    // The shared tab fields already use "connection" for the connection a tab runs on, so the tab
    // to edit goes under a key of its own.
    Json save_tab_properties = tabs;
    save_tab_properties["project"] = project_selector();
    save_tab_properties["tab"] = typed("string", "Id of the tab to edit. Omit to add one.");

    // Every connection listed here is new, so the three fields that save_connection only describes
    // as needed can be required outright. Keep the two in step. Tab items have no required fields.
    Json create_properties{
        {"name", typed("string")},
        {"connections",
         {{"type", "array"}, {"items", object_schema(connections, Json::array({"host", "database", "user"}))}}},
        {"tabs", {{"type", "array"}, {"items", object_schema(tabs)}}},
    };

    // The first three tools carry the database note. The open-window note goes on those that
    // change an existing project; create_project lacks it because a project that does not exist
    // yet cannot be open, and the two reading tools work either way.
    return Json::array({
        tool("list_tables", with_note("List the tables and views of a connection's database.", database_note),
             object_schema(database_selectors, Json::array({"project", "connection"}))),
        tool("describe_table",
             with_note("List a table's columns with types, defaults, constraints and comments.", database_note),
             object_schema(describe_properties, Json::array({"project", "connection", "schema", "table"}))),
        tool("run_query",
             with_note("Run one read-only query and return up to maxRows rows, at most 1 MiB of values: integers, "
                       "floats, numerics and booleans as JSON numbers and booleans where JSON holds them "
                       "exactly, everything else as text.",
                       database_note),
             object_schema(query_properties, Json::array({"project", "connection", "sql"}))),
        tool("list_projects", "List Sorvel projects and whether each is open in a window.",
             object_schema(Json::object())),
        tool("get_project", "Read a project's connection settings and SQL tabs. Passwords are never included.",
             object_schema(Json{{"project", project_selector()}}, Json::array({"project"}))),
        tool("create_project",
             "Create a project, optionally with connections and SQL tabs. Passwords cannot be set; the user enters "
             "them in Sorvel. Nothing is executed.",
             object_schema(create_properties, Json::array({"name"}))),
        tool("rename_project", with_note("Rename a project.", open_window_note),
             object_schema(Json{{"project", project_selector()}, {"name", typed("string")}},
                           Json::array({"project", "name"}))),
        tool("save_connection",
             with_note("Add a connection to a project or edit one. Only the given fields change. Passwords cannot be "
                       "set.",
                       open_window_note),
             object_schema(save_connection_properties, Json::array({"project"}))),
        tool("save_tab",
             with_note("Add a SQL draft tab to a project or edit one. Only the given fields change. Nothing is "
                       "executed.",
                       open_window_note),
             object_schema(save_tab_properties, Json::array({"project"}))),
        tool("remove_tab", with_note("Remove a SQL tab and its draft from a project.", open_window_note),
             object_schema(Json{{"project", project_selector()}, {"tab", typed("string")}},
                           Json::array({"project", "tab"}))),
    });
}

}  // namespace sorvel::mcp
