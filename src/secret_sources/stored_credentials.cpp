/*
 * Turns a data source's secrets and the targets they were saved for into one JSON text, and gives
 * them back when a config still points at those targets. The Record and Form specializations
 * describe the structs to the shared JSON code, which both directions use. Decoding parses, checks
 * the version and then compares targets, so an entry that fails early returns an error before a
 * secret is moved out. The database password and the SSH secrets are judged separately: one can be
 * released while the other stays empty.
 */
#include "secret_sources/stored_credentials.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "model/record_form.hpp"
#include "common/utf8.hpp"

namespace sorvel::secret_sources {
namespace {

// Both readers in AuthName turn the index they get into the text at that place, so the auth member
// holds the name itself and not a number: index 1 gives "key".
constexpr std::array<std::string_view, 3> auth_names{"agent", "key", "password"};
constexpr std::string_view tunnel_expecting = "a tuple of 3 elements";

// The SSH method by its name; other names are refused.
struct AuthName {
    static bool read(model::TextReader& in, std::string& out) {
        std::size_t index = 0;
        if (!model::read_enum_text(in, auth_names, index)) return false;
        out = auth_names[index];
        return true;
    }
    static bool read(model::ValueReader& in, const model::Json& value, std::string& out) {
        auto index = model::read_enum(value, auth_names);
        if (!index) return in.fail(std::move(index.error()));
        out = auth_names[*index];
        return true;
    }
    // Writes the text without checking it against auth_names, so auth must already be one of the
    // listed names for the saved entry to be readable again.
    static void write(model::JsonWriter& out, const std::string& value) { out.string(value); }
};

}  // namespace
}  // namespace sorvel::secret_sources

namespace sorvel::model {

using enum Presence;
using secret_sources::DatabaseTarget;
using secret_sources::SshTarget;
using secret_sources::StoredCredentials;
using secret_sources::TunnelTarget;

template <>
struct Record<TunnelTarget> {
    static constexpr std::string_view expecting = "struct TunnelTarget";
    static constexpr bool strict = false;
    // The order counts here: an array carries no member names, so this must stay the order in
    // which Form<TunnelTarget>::write emits the values.
    static constexpr auto members = std::tuple{
        Member{"host", &TunnelTarget::host, required},
        Member{"port", &TunnelTarget::port, required},
        Member{"user", &TunnelTarget::user, required},
    };
};

// A tunnel is stored as the tuple [host, port, user].
template <>
struct Form<TunnelTarget> {
    static bool read(TextReader& in, TunnelTarget& out) {
        // Only an array gets past this test. An object with host, port and user members is refused
        // here, before RecordForm sees it.
        if (in.peek() != '[') return in.invalid_type(secret_sources::tunnel_expecting);
        return RecordForm<TunnelTarget>::read(in, out);
    }
    static bool read(ValueReader& in, const Json& value, TunnelTarget& out) {
        if (!value.is_array()) return in.fail(invalid_type(value, secret_sources::tunnel_expecting));
        return RecordForm<TunnelTarget>::read(in, value, out);
    }
    // Host "db", port 22 and user "me" become ["db",22,"me"].
    static void write(JsonWriter& out, const TunnelTarget& tunnel) {
        out.begin_array();
        out.string(tunnel.host);
        out.unsigned_integer(tunnel.port);
        out.string(tunnel.user);
        out.end_array();
    }
};

template <>
struct Record<DatabaseTarget> {
    static constexpr std::string_view expecting = "struct DatabaseTarget";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"host", &DatabaseTarget::host, required},
        Member{"port", &DatabaseTarget::port, required},
        Member{"database", &DatabaseTarget::database, required},
        Member{"user", &DatabaseTarget::user, required},
        Member{"tunnel", &DatabaseTarget::tunnel, optional},
    };
};
template <>
struct Form<DatabaseTarget> : RecordForm<DatabaseTarget> {};

template <>
struct Record<SshTarget> {
    static constexpr std::string_view expecting = "struct SshTarget";
    static constexpr bool strict = false;
    // The auth member is read through AuthName instead of as plain text, so an unlisted method
    // fails the read of the whole entry.
    static constexpr auto members = std::tuple{
        Member{"host", &SshTarget::host, required},
        Member{"port", &SshTarget::port, required},
        Member{"user", &SshTarget::user, required},
        member_as<secret_sources::AuthName>("auth", &SshTarget::auth, required),
        Member{"key", &SshTarget::key, optional},
    };
};
template <>
struct Form<SshTarget> : RecordForm<SshTarget> {};

// Members in any order; a missing ssh, tunnel or key counts as null; other
// members are skipped except inside the secrets.
template <>
struct Record<StoredCredentials> {
    static constexpr std::string_view expecting = "struct StoredCredentials";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"version", &StoredCredentials::version, required},
        Member{"database", &StoredCredentials::database, required},
        Member{"ssh", &StoredCredentials::ssh, optional},
        Member{"secrets", &StoredCredentials::secrets, required},
    };
};
template <>
struct Form<StoredCredentials> : RecordForm<StoredCredentials> {};

}  // namespace sorvel::model

namespace sorvel::secret_sources {
namespace {

// The JSON writer would replace bytes that are not UTF-8; such a text cannot
// be stored instead.
bool all_texts_utf8(const StoredCredentials& stored) {
    // The list holds views, so the secrets are not copied for the check. A text member added to
    // one of these structs must be added here too, or it goes unchecked.
    std::vector<std::string_view> texts{stored.database.host,     stored.database.database,
                                        stored.database.user,     stored.secrets.password,
                                        stored.secrets.ssh_password, stored.secrets.ssh_passphrase};
    if (const auto& tunnel = stored.database.tunnel) texts.insert(texts.end(), {tunnel->host, tunnel->user});
    if (const auto& ssh = stored.ssh) {
        // The auth name is checked as well, because AuthName::write does not limit it to the known
        // names.
        texts.insert(texts.end(), {ssh->host, ssh->user, ssh->auth});
        if (ssh->key) texts.push_back(*ssh->key);
    }
    return std::all_of(texts.begin(), texts.end(), [](std::string_view text) { return text::is_utf8(text); });
}

}  // namespace

std::optional<std::string> encode_stored_credentials(const StoredCredentials& stored) {
    // This has to come before writing: a password with a stray 0xFF byte would otherwise be saved
    // as a different password, with no sign of it.
    if (!all_texts_utf8(stored)) return std::nullopt;
    return model::write_json(stored, model::JsonStyle::compact);
}

model::ReadResult<StoredCredentials> read_stored_credentials(std::string_view bytes) {
    return model::read_json_text<StoredCredentials>(bytes);
}

std::expected<CredentialSecrets, std::string> decode_stored_credentials(std::string_view bytes,
                                                                        const model::ConnectionConfig& config) {
    auto stored = read_stored_credentials(bytes);
    // The reader's own error is dropped for a fixed sentence, so no detail of the stored text
    // reaches the message.
    if (!stored) {
        return std::unexpected(
            std::string("Sorvel's saved keyring entry is invalid. Save the credentials again to replace it."));
    }
    // Checked after the full read, so this message appears only for an entry whose members still
    // fit StoredCredentials. One with another shape is reported as invalid above.
    if (stored->version != stored_credentials_version) {
        return std::unexpected(std::string("Sorvel's saved keyring entry has an unsupported version."));
    }
    CredentialSecrets released;
    // A target that differs is not an error: the password keeps its default and the call still
    // succeeds.
    if (stored->database == database_target_for(config)) released.password = std::move(stored->secrets.password);
    const auto current_ssh = ssh_target_for(config);
    // Both sides must have an SSH target. Comparing the optionals directly would also match when
    // both are empty, and would release SSH secrets that belong to no target.
    if (stored->ssh && current_ssh && *stored->ssh == *current_ssh) {
        released.ssh_password = std::move(stored->secrets.ssh_password);
        released.ssh_passphrase = std::move(stored->secrets.ssh_passphrase);
    }
    return released;
}

}  // namespace sorvel::secret_sources
