/*
 * Describes the secrets record to the model's JSON layer once, so that writing and reading both
 * follow the same member table.
 */
#include "secret_sources/credential_secrets.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct Record<secret_sources::CredentialSecrets> {
    static constexpr std::string_view expecting = "struct CredentialSecrets";
    static constexpr bool strict = true;
    // The table's order is the written order; changing a name or its place changes the form of the
    // stored item too.
    static constexpr auto members = std::tuple{
        Member{"password", &secret_sources::CredentialSecrets::password, Presence::required},
        Member{"sshPassword", &secret_sources::CredentialSecrets::ssh_password, Presence::required},
        Member{"sshPassphrase", &secret_sources::CredentialSecrets::ssh_passphrase, Presence::required},
    };
};

// The header declares this instantiation extern, so it has to be made here or linking fails.
template struct RecordForm<secret_sources::CredentialSecrets>;

}  // namespace sorvel::model

namespace sorvel::secret_sources {

model::OrderedJson credential_secrets_json(const CredentialSecrets& secrets) { return model::write_json_value(secrets); }

model::ReadResult<CredentialSecrets> read_credential_secrets(const model::Json& value) {
    return model::read_json_value<CredentialSecrets>(value);
}

// A save uses this to choose between writing the item and removing it.
bool all_empty(const CredentialSecrets& secrets) {
    return secrets.password.empty() && secrets.ssh_password.empty() && secrets.ssh_passphrase.empty();
}

}  // namespace sorvel::secret_sources
