/*
 * Ties the connection types to their JSON member names and compiles their readers and writers. A
 * parsed value enters through from_arg, goes to the form of ConnectionConfig, and from there into
 * the nested forms for the SSH tunnel and the credential sources. The tables stand ahead of the
 * explicit instantiations because those are built from them. Nothing here weighs the settings
 * against each other; only the JSON form is checked.
 */
#include "model/connection.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

// Host, port, user and auth are required even when enabled is false, so a tunnel that is switched
// off still has to carry them.
template <>
struct Record<SshConfig> {
    static constexpr std::string_view expecting = "struct SshConfig";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"enabled", &SshConfig::enabled, required},
        Member{"host", &SshConfig::host, required},
        Member{"port", &SshConfig::port, required},
        Member{"user", &SshConfig::user, required},
        Member{"auth", &SshConfig::auth, required},
        Member{"privateKey", &SshConfig::private_key, defaulted},
        Member{"password", &SshConfig::password, defaulted},
        Member{"passphrase", &SshConfig::passphrase, defaulted},
        Member{"knownHostsPath", &SshConfig::known_hosts_path, defaulted},
        Member{"hostKeyFingerprint", &SshConfig::host_key_fingerprint, defaulted},
        Member{"agentSocketPath", &SshConfig::agent_socket_path, defaulted},
    };
};

template <>
struct Record<OnePasswordSource> {
    static constexpr std::string_view expecting = "struct variant SecretSource::Onepassword";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"reference", &OnePasswordSource::reference, required},
        Member{"account", &OnePasswordSource::account, defaulted},
    };
};

template <>
struct Record<EnvironmentSource> {
    static constexpr std::string_view expecting = "struct variant SecretSource::Environment";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"variable", &EnvironmentSource::variable, required},
    };
};

// The provider member picks the alternative, and the names stand in the order of the variant's
// types. For example {"provider": "environment", "variable": "DB_PASS"} reads as an
// EnvironmentSource, the second type and the second name. Reordering one list without the other
// would pair a name with the wrong type.
template <>
struct Union<SecretSource> {
    using Alternatives = SecretSource;
    static constexpr std::string_view tag = "provider";
    static constexpr std::string_view expecting = "internally tagged enum SecretSource";
    static constexpr std::array<std::string_view, 2> names{"onepassword", "environment"};
    static constexpr bool numeric_tag = false;
};

template <>
struct Record<CredentialSources> {
    static constexpr std::string_view expecting = "struct CredentialSources";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"databasePassword", &CredentialSources::database_password, defaulted, omit_when_none},
        Member{"sshPassword", &CredentialSources::ssh_password, defaulted, omit_when_none},
        Member{"sshPassphrase", &CredentialSources::ssh_passphrase, defaulted, omit_when_none},
    };
};

// The connection identity is this record as compact JSON text, so renaming or moving a member, or
// changing when it is omitted, gives text that no longer equals identities already kept. The port
// is a 16-bit form: 65535 is accepted and 65536 is refused.
template <>
struct Record<ConnectionConfig> {
    static constexpr std::string_view expecting = "struct ConnectionConfig";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"readOnly", &ConnectionConfig::read_only, defaulted},
        Member{"mcpAccess", &ConnectionConfig::mcp_access, defaulted, only_when_true},
        Member{"environment", &ConnectionConfig::environment, defaulted, omit_when_none},
        Member{"name", &ConnectionConfig::name, required},
        Member{"host", &ConnectionConfig::host, required},
        Member{"port", &ConnectionConfig::port, required},
        Member{"database", &ConnectionConfig::database, required},
        Member{"user", &ConnectionConfig::user, required},
        Member{"password", &ConnectionConfig::password, required},
        Member{"tls", &ConnectionConfig::tls, required},
        Member{"channelBinding", &ConnectionConfig::channel_binding, defaulted, omit_when_none},
        Member{"searchPath", &ConnectionConfig::search_path, defaulted},
        Member{"sslRootCert", &ConnectionConfig::ssl_root_cert, defaulted},
        Member{"ssh", &ConnectionConfig::ssh, defaulted},
        Member{"credentialSources", &ConnectionConfig::credential_sources, defaulted, omit_when_none},
    };
};

// The header declares these instantiations extern and the template bodies are not in it, so
// dropping one leaves its users without a definition at link time.
template struct RecordForm<SshConfig>;
template struct UnionForm<SecretSource>;
template struct RecordForm<CredentialSources>;
template struct RecordForm<ConnectionConfig>;

// Works on an already parsed value, so a failure message carries no text position.
ReadResult<ConnectionConfig> ConnectionConfig::from_arg(const Json& value) {
    return read_json_value<ConnectionConfig>(value);
}

}  // namespace sorvel::model
