#pragma once

// Connection settings of a data source: the SSH tunnel, the credential
// sources and the connection record. Plain values; the layers that use them
// check their meaning.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/json_form.hpp"

namespace sorvel::model {

enum class SshAuthMethod { agent, key, password };

struct SshConfig {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    SshAuthMethod auth = SshAuthMethod::agent;
    std::optional<std::string> private_key;
    std::string password;
    std::string passphrase;
    std::optional<std::string> known_hosts_path;
    std::optional<std::string> host_key_fingerprint;
    std::optional<std::string> agent_socket_path;

    bool operator==(const SshConfig&) const = default;
};

// A secret read from 1Password with the command-line tool.
struct OnePasswordSource {
    std::string reference;
    std::string account;

    bool operator==(const OnePasswordSource&) const = default;
};

// A secret read from an environment variable.
struct EnvironmentSource {
    std::string variable;

    bool operator==(const EnvironmentSource&) const = default;
};

// Tagged on "provider": "onepassword" or "environment".
using SecretSource = std::variant<OnePasswordSource, EnvironmentSource>;

// Per secret a source, or none: the secret lives in the application's keyring store.
struct CredentialSources {
    std::optional<SecretSource> database_password;
    std::optional<SecretSource> ssh_password;
    std::optional<SecretSource> ssh_passphrase;

    bool operator==(const CredentialSources&) const = default;
};

enum class TlsMode { disable, prefer, verify, verifyca, require };
enum class ChannelBindingMode { disable, prefer, require };
enum class ConnectionEnvironment { development, staging, production };

// How to reach one database.
struct ConnectionConfig {
    bool read_only = false;
    bool mcp_access = false;
    std::optional<ConnectionEnvironment> environment;
    std::string name;
    std::string host;
    std::uint16_t port = 5432;
    std::string database;
    std::string user;
    std::string password;
    TlsMode tls = TlsMode::prefer;
    std::optional<ChannelBindingMode> channel_binding;
    std::optional<std::string> search_path;
    std::optional<std::string> ssl_root_cert;
    std::optional<SshConfig> ssh;
    std::optional<CredentialSources> credential_sources;

    bool operator==(const ConnectionConfig&) const = default;
    static ReadResult<ConnectionConfig> from_arg(const Json& value);
};

template <>
struct EnumNames<SshAuthMethod> {
    static constexpr std::array<std::string_view, 3> names{"agent", "key", "password"};
};
template <>
struct EnumNames<TlsMode> {
    static constexpr std::array<std::string_view, 5> names{"disable", "prefer", "verify", "verifyca", "require"};
};
template <>
struct EnumNames<ChannelBindingMode> {
    static constexpr std::array<std::string_view, 3> names{"disable", "prefer", "require"};
};
template <>
struct EnumNames<ConnectionEnvironment> {
    static constexpr std::array<std::string_view, 3> names{"development", "staging", "production"};
};

template <>
struct Form<SshConfig> : RecordForm<SshConfig> {};
extern template struct RecordForm<SshConfig>;
template <>
struct Form<SecretSource> : UnionForm<SecretSource> {};
extern template struct UnionForm<SecretSource>;
template <>
struct Form<CredentialSources> : RecordForm<CredentialSources> {};
extern template struct RecordForm<CredentialSources>;
template <>
struct Form<ConnectionConfig> : RecordForm<ConnectionConfig> {};
extern template struct RecordForm<ConnectionConfig>;

}  // namespace sorvel::model
