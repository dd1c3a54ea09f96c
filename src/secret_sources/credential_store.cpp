/*
 * Loads, saves and deletes the secrets of one data source as a single keyring item. Each operation
 * first builds the item's identity, then runs the broker, so an invalid id fails before the
 * keyring is touched. The config decides which secrets count: those with an outside source are
 * hidden on load and left as stored on save. Calls block while the broker runs, and a save with
 * credential sources runs it twice.
 */
#include "secret_sources/credential_store.hpp"

#include "secret_sources/broker_client.hpp"
#include "secret_sources/credential_identity.hpp"
#include "secret_sources/stored_credentials.hpp"

namespace sorvel::secret_sources {
namespace {

// Empties every secret the config reads from 1Password or an environment variable.
void drop_sourced(CredentialSecrets& secrets, const model::CredentialSources& sources) {
    if (sources.database_password) secrets.password.clear();
    if (sources.ssh_password) secrets.ssh_password.clear();
    if (sources.ssh_passphrase) secrets.ssh_passphrase.clear();
}

// Keeps only the SSH secrets the configured method uses.
void keep_used_ssh_secrets(CredentialSecrets& secrets, const model::ConnectionConfig& config) {
    // With SSH absent or switched off both secrets go, whatever method is still set.
    if (!config.ssh || !config.ssh->enabled || config.ssh->auth == model::SshAuthMethod::agent) {
        secrets.ssh_password.clear();
        secrets.ssh_passphrase.clear();
    } else if (config.ssh->auth == model::SshAuthMethod::key) {
        secrets.ssh_password.clear();
    } else {
        secrets.ssh_passphrase.clear();
    }
}

}  // namespace

std::expected<CredentialSecrets, std::string> load_stored_credentials(std::string_view identifier,
                                                                      std::string_view project_id,
                                                                      std::string_view profile_id,
                                                                      const model::ConnectionConfig& config) {
    const auto identity = credential_identity(identifier, project_id, profile_id);
    if (!identity) return std::unexpected(identity.error());
    const auto stored = invoke_credentials_broker(BrokerOperation::read, identity->service, identity->account);
    if (!stored) return std::unexpected(stored.error());
    // A missing item is no error: it answers three empty secrets, just as if none had been saved.
    if (!*stored) return CredentialSecrets{};
    auto secrets = decode_stored_credentials(**stored, config);
    if (!secrets) return std::unexpected(secrets.error());
    // The stored value may still be there, since a save keeps it; the caller gets an empty string
    // in its place.
    if (config.credential_sources) drop_sourced(*secrets, *config.credential_sources);
    return secrets;
}

std::expected<void, std::string> save_stored_credentials(std::string_view identifier, std::string_view project_id,
                                                         std::string_view profile_id,
                                                         const model::ConnectionConfig& config,
                                                         const CredentialSecrets& secrets) {
    const auto identity = credential_identity(identifier, project_id, profile_id);
    if (!identity) return std::unexpected(identity.error());

    CredentialSecrets kept = secrets;
    if (const auto& sources = config.credential_sources) {
        // The old item is needed because its sourced fields are carried over. A failed read ends
        // the save here, as going on would overwrite values nobody has seen; a missing item just
        // leaves `previous` empty.
        const auto stored = invoke_credentials_broker(BrokerOperation::read, identity->service, identity->account);
        if (!stored) return std::unexpected(stored.error());
        CredentialSecrets previous;
        if (*stored) {
            // An unreadable old value counts as no value: it is being replaced.
            if (auto decoded = decode_stored_credentials(**stored, config)) previous = std::move(*decoded);
        }
        // With a password source set, a stored "a" and an incoming "b" keep "a".
        if (sources->database_password) kept.password = previous.password;
        if (sources->ssh_password) kept.ssh_password = previous.ssh_password;
        if (sources->ssh_passphrase) kept.ssh_passphrase = previous.ssh_passphrase;
    }
    // Comes before unused SSH secrets are dropped, so an oversized passphrase fails the save even
    // under password login.
    for (const auto* secret : {&kept.password, &kept.ssh_password, &kept.ssh_passphrase}) {
        if (secret->size() > maximum_secret) {
            return std::unexpected(std::string("A credential exceeds the 64 KiB keyring limit."));
        }
    }
    // Must follow the carry-over above, or old secrets of an unused SSH method would come back
    // into the item.
    keep_used_ssh_secrets(kept, config);

    const StoredCredentials value{stored_credentials_version, database_target_for(config), ssh_target_for(config),
                                  kept};
    const auto encoded = encode_stored_credentials(value);
    // Reading the text back before it is sent keeps a value that could not be loaded again out of
    // the keyring. This also runs when all secrets are empty, so a failure here stops the removal
    // too.
    if (!encoded || !read_stored_credentials(*encoded)) {
        return std::unexpected(std::string("Cannot encode the keyring credentials."));
    }
    // Three empty secrets remove the item instead of storing an empty record; a later load answers
    // the same either way.
    const auto written =
        all_empty(kept) ? invoke_credentials_broker(BrokerOperation::remove, identity->service, identity->account)
                        : invoke_credentials_broker(BrokerOperation::write, identity->service, identity->account,
                                                    *encoded);
    if (!written) return std::unexpected(written.error());
    return {};
}

// Needs no config, because the item's name depends on the three ids alone.
std::expected<void, std::string> delete_stored_credentials(std::string_view identifier, std::string_view project_id,
                                                           std::string_view profile_id) {
    const auto identity = credential_identity(identifier, project_id, profile_id);
    if (!identity) return std::unexpected(identity.error());
    const auto removed = invoke_credentials_broker(BrokerOperation::remove, identity->service, identity->account);
    if (!removed) return std::unexpected(removed.error());
    return {};
}

}  // namespace sorvel::secret_sources
