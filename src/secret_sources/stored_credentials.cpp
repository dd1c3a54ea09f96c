#include "secret_sources/stored_credentials.hpp"

#include <array>

namespace sorvel::secret_sources {
namespace {

using model::Json;
using model::ReadResult;
using Ordered = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> auth_names{"agent", "key", "password"};

Ordered tunnel_json(const std::optional<TunnelTarget>& tunnel) {
    if (!tunnel) return nullptr;
    return Ordered::array({tunnel->host, tunnel->port, tunnel->user});
}

Ordered database_json(const DatabaseTarget& target) {
    return {{"host", target.host},
            {"port", target.port},
            {"database", target.database},
            {"user", target.user},
            {"tunnel", tunnel_json(target.tunnel)}};
}

Ordered ssh_json(const std::optional<SshTarget>& target) {
    if (!target) return nullptr;
    return {{"host", target->host},
            {"port", target->port},
            {"user", target->user},
            {"auth", target->auth},
            {"key", target->key ? Ordered(*target->key) : Ordered(nullptr)}};
}

// A required member of an object.
ReadResult<const Json*> member(const Json& object, std::string_view name) {
    auto found = object.find(name);
    if (found == object.end()) return std::unexpected(model::missing_field(name));
    return &*found;
}

// An optional member; absent and null both count as nothing.
const Json* optional_member(const Json& object, std::string_view name) {
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

template <class T, class Reader>
ReadResult<T> read_member(const Json& object, std::string_view name, Reader reader) {
    auto found = member(object, name);
    if (!found) return std::unexpected(found.error());
    return reader(**found);
}

ReadResult<std::optional<TunnelTarget>> read_tunnel(const Json& object) {
    const Json* tunnel = optional_member(object, "tunnel");
    if (!tunnel) return std::nullopt;
    if (!tunnel->is_array()) return std::unexpected(model::invalid_type(*tunnel, "a tuple of 3 elements"));
    if (tunnel->size() != 3) return std::unexpected(model::invalid_length(tunnel->size(), "a tuple of 3 elements"));
    auto host = model::read_string((*tunnel)[0]);
    if (!host) return std::unexpected(host.error());
    auto port = model::read_u16((*tunnel)[1]);
    if (!port) return std::unexpected(port.error());
    auto user = model::read_string((*tunnel)[2]);
    if (!user) return std::unexpected(user.error());
    return TunnelTarget{std::move(*host), *port, std::move(*user)};
}

ReadResult<DatabaseTarget> read_database(const Json& value) {
    if (!value.is_object()) return std::unexpected(model::invalid_type(value, "struct DatabaseTarget"));
    auto host = read_member<std::string>(value, "host", model::read_string);
    if (!host) return std::unexpected(host.error());
    auto port = read_member<std::uint16_t>(value, "port", model::read_u16);
    if (!port) return std::unexpected(port.error());
    auto database = read_member<std::string>(value, "database", model::read_string);
    if (!database) return std::unexpected(database.error());
    auto user = read_member<std::string>(value, "user", model::read_string);
    if (!user) return std::unexpected(user.error());
    auto tunnel = read_tunnel(value);
    if (!tunnel) return std::unexpected(tunnel.error());
    return DatabaseTarget{std::move(*host), *port, std::move(*database), std::move(*user), std::move(*tunnel)};
}

ReadResult<std::optional<SshTarget>> read_ssh(const Json& object) {
    const Json* ssh = optional_member(object, "ssh");
    if (!ssh) return std::nullopt;
    if (!ssh->is_object()) return std::unexpected(model::invalid_type(*ssh, "struct SshTarget"));
    auto host = read_member<std::string>(*ssh, "host", model::read_string);
    if (!host) return std::unexpected(host.error());
    auto port = read_member<std::uint16_t>(*ssh, "port", model::read_u16);
    if (!port) return std::unexpected(port.error());
    auto user = read_member<std::string>(*ssh, "user", model::read_string);
    if (!user) return std::unexpected(user.error());
    auto auth = read_member<std::size_t>(*ssh, "auth", [](const Json& v) { return model::read_enum(v, auth_names); });
    if (!auth) return std::unexpected(auth.error());
    std::optional<std::string> key;
    if (const Json* path = optional_member(*ssh, "key")) {
        auto text = model::read_string(*path);
        if (!text) return std::unexpected(text.error());
        key = std::move(*text);
    }
    return SshTarget{std::move(*host), *port, std::move(*user), std::string(auth_names[*auth]), std::move(key)};
}

}  // namespace

std::optional<std::string> encode_stored_credentials(const StoredCredentials& stored) {
    try {
        const Ordered value{{"version", stored.version},
                            {"database", database_json(stored.database)},
                            {"ssh", ssh_json(stored.ssh)},
                            {"secrets", credential_secrets_json(stored.secrets)}};
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

ReadResult<StoredCredentials> read_stored_credentials(std::string_view bytes) {
    const Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("the value is not JSON"));
    if (!value.is_object()) return std::unexpected(model::invalid_type(value, "struct StoredCredentials"));
    auto version = read_member<std::uint64_t>(value, "version", model::read_u64);
    if (!version) return std::unexpected(version.error());
    auto database = read_member<DatabaseTarget>(value, "database", read_database);
    if (!database) return std::unexpected(database.error());
    auto ssh = read_ssh(value);
    if (!ssh) return std::unexpected(ssh.error());
    auto secrets = read_member<CredentialSecrets>(value, "secrets", read_credential_secrets);
    if (!secrets) return std::unexpected(secrets.error());
    return StoredCredentials{*version, std::move(*database), std::move(*ssh), std::move(*secrets)};
}

std::expected<CredentialSecrets, std::string> decode_stored_credentials(std::string_view bytes,
                                                                        const model::ConnectionConfig& config) {
    auto stored = read_stored_credentials(bytes);
    if (!stored) {
        return std::unexpected(
            std::string("Sorvel's saved keyring entry is invalid. Save the credentials again to replace it."));
    }
    if (stored->version != stored_credentials_version) {
        return std::unexpected(std::string("Sorvel's saved keyring entry has an unsupported version."));
    }
    CredentialSecrets released;
    if (stored->database == database_target_for(config)) released.password = std::move(stored->secrets.password);
    const auto current_ssh = ssh_target_for(config);
    if (stored->ssh && current_ssh && *stored->ssh == *current_ssh) {
        released.ssh_password = std::move(stored->secrets.ssh_password);
        released.ssh_passphrase = std::move(stored->secrets.ssh_passphrase);
    }
    return released;
}

}  // namespace sorvel::secret_sources
