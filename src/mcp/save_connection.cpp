// save_connection: adds or edits one data source of a project, never its
// secrets, and refuses edits that would weaken what the user set up.

#include "common/sentence_with.hpp"
#include "mcp/project_tools.hpp"
#include "model/data_source.hpp"
#include "model/json_form.hpp"
#include "workspace/connection_fields.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;

// Lays the client's members over a base, which is the saved connection's JSON form or a set of
// defaults, and stores the outcome only if it passes. For a saved connection the guards first
// compare base and candidate; then the candidate is parsed into a configuration and its fields are
// checked. The project is touched last, so a refusal leaves it as it was. Only listed members are
// taken from the client, so a password or mcpAccess in the arguments has no effect.
constexpr const char* marking_guard =
    "Change the TLS mode of an existing connection, or lift its read-only or production marking, in Sorvel.";
constexpr const char* shared_guard =
    "MCP clients may read this connection's database. Change its host, port, database, user or SSH tunnel in Sorvel.";
constexpr const char* outside_credentials_guard =
    "This connection reads its credentials from a password manager or environment variable. Change its host, port "
    "or SSH tunnel in Sorvel.";

// An absent member counts as null.
const Json& member(const Json& object, const char* name) {
    // Static, because the function returns a reference that must outlive the call.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

// Since absent and null are equal here, sending null for a member that was not set is no change.
bool differs(const Json& base, const Json& candidate, const char* name) {
    return member(base, name) != member(candidate, name);
}

bool any_differs(const Json& base, const Json& candidate, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (differs(base, candidate, name)) return true;
    }
    return false;
}

// Read-only and production are guarded in one direction: setting either passes, lifting it is
// refused. A change of TLS mode is refused in both directions.
std::expected<void, std::string> check_guards(const Json& base, const Json& candidate) {
    if (differs(base, candidate, "tls") ||
        (member(base, "readOnly") == Json(true) && member(candidate, "readOnly") != Json(true)) ||
        (member(base, "environment") == Json("production") && member(candidate, "environment") != Json("production"))) {
        return std::unexpected(std::string(marking_guard));
    }
    // With access granted, moving the connection would point that consent at another database, so
    // each member that decides the target is held fixed.
    if (member(base, "mcpAccess") == Json(true) &&
        any_differs(base, candidate, {"host", "port", "database", "user", "ssh"})) {
        return std::unexpected(std::string(shared_guard));
    }
    // Narrower than the check above: database and user may change, but the server that would
    // receive the outside credentials may not.
    if (!member(base, "credentialSources").is_null() && any_differs(base, candidate, {"host", "port", "ssh"})) {
        return std::unexpected(std::string(outside_credentials_guard));
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> mcp_save_connection(model::ProjectWorkspace& project, const Json& arguments) {
    const Json no_members = Json::object();
    // The empty object needs a name of its own because given is a reference to it when the
    // arguments are not an object.
    const Json& given = arguments.is_object() ? arguments : no_members;

    std::optional<std::size_t> existing;
    Json base;
    if (auto it = given.find("connection"); it != given.end() && it->is_string()) {
        auto index = find_connection(project.profiles, it->get<std::string>());
        if (!index) return std::unexpected(index.error());
        existing = *index;
        base = model::to_json_value(project.profiles[*index].config);
        if (!base.is_object()) return std::unexpected(std::string("The saved connection could not be read."));
        if (!base.contains("ssh")) base["ssh"] = nullptr;
    } else {
        base = Json{{"password", ""}, {"port", 5432}, {"tls", "prefer"}};
    }

    Json candidate = base;
    for (const char* name : {"name", "host", "port", "database", "user", "tls", "readOnly", "environment", "searchPath"}) {
        // A member given as null replaces the saved value; only an absent one keeps it.
        if (auto it = given.find(name); it != given.end()) candidate[name] = *it;
    }
    if (auto ssh = given.find("ssh"); ssh != given.end()) {
        if (ssh->is_null()) {
            candidate["ssh"] = nullptr;
        } else {
            // Defaults apply only where no tunnel exists yet, so editing a saved one keeps its
            // auth and other members. For a new tunnel, {"host": "gate"} becomes enabled, port 22,
            // agent auth and host gate.
            if (member(candidate, "ssh").is_null()) {
                candidate["ssh"] = Json{{"auth", "agent"}, {"enabled", true}, {"port", 22}};
            }
            if (ssh->is_object()) {
                for (const char* name : {"enabled", "host", "port", "user"}) {
                    if (auto it = ssh->find(name); it != ssh->end()) candidate["ssh"][name] = *it;
                }
            }
        }
    }
    // A connection without a name takes its database's name.
    if (member(candidate, "name").is_null()) candidate["name"] = member(candidate, "database");

    // A new connection has no earlier settings to protect, so the guards are skipped.
    if (existing) {
        if (auto guarded = check_guards(base, candidate); !guarded) return std::unexpected(guarded.error());
    }

    auto config = model::read_json_value<model::ConnectionConfig>(candidate);
    if (!config) return std::unexpected(text::sentence_with("The connection is incomplete or invalid: {}", config.error()));
    if (auto checked = workspace::check_connection_fields(*config); !checked) return std::unexpected(checked.error());

    if (existing) {
        // Only the configuration is replaced; the id stays, so references to it still match.
        auto& source = project.profiles[*existing];
        source.config = std::move(*config);
        return source.id;
    }
    model::ImportedSource source;
    source.id = "local:" + new_mcp_id();
    source.config = std::move(*config);
    // The arguments cannot supply a password, so the new entry is marked as needing one.
    source.requires_password = true;
    project.profiles.push_back(std::move(source));
    return project.profiles.back().id;
}

}  // namespace sorvel::mcp
