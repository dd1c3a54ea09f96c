/*
 * Reads identity text in two stages, first to a plain JSON value and then to a ConnectionConfig,
 * so that left-out secrets can be filled in between.
 */
#include "model/connection_identity.hpp"

namespace sorvel::model {
namespace {

// Absent or null secrets read as empty; every other value is left to the reader.
void fill_secret(Json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) object[name] = "";
}

}  // namespace

std::expected<ConnectionConfig, IdentityProblem> read_connection_identity(std::string_view text) {
    TextReader in(text);
    Json value;
    if (!in.read_any(value) || !in.finish()) return std::unexpected(IdentityProblem::invalid);
    if (value.is_object()) {
        // The record reader takes these members as strings and would refuse null, so the filling
        // has to come before it.
        fill_secret(value, "password");
        if (const auto ssh = value.find("ssh"); ssh != value.end() && ssh->is_object()) {
            fill_secret(*ssh, "password");
            fill_secret(*ssh, "passphrase");
        }
    }
    auto config = read_json_value<ConnectionConfig>(value);
    if (!config) return std::unexpected(IdentityProblem::invalid);
    const bool ssh_secret = config->ssh && (!config->ssh->password.empty() || !config->ssh->passphrase.empty());
    // Checked last, so malformed text that also holds a password is reported as invalid, not as
    // carries_password.
    if (!config->password.empty() || ssh_secret) return std::unexpected(IdentityProblem::carries_password);
    return std::move(*config);
}

}  // namespace sorvel::model
