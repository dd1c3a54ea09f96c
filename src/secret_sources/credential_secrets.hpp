#pragma once

// The three secrets of a data source; an empty string means "absent". The
// same record is stored in the keyring item and exchanged with the interface.

#include <string>

#include "model/json_form.hpp"

namespace sorvel::secret_sources {

struct CredentialSecrets {
    std::string password;
    std::string ssh_password;
    std::string ssh_passphrase;
    bool operator==(const CredentialSecrets&) const = default;
};

// Compact form, members password, sshPassword, sshPassphrase in that order.
model::OrderedJson credential_secrets_json(const CredentialSecrets& secrets);

// All three members required as strings, no other member; the array of the
// three strings in that order is accepted too.
model::ReadResult<CredentialSecrets> read_credential_secrets(const model::Json& value);

bool all_empty(const CredentialSecrets& secrets);

}  // namespace sorvel::secret_sources

namespace sorvel::model {
template <>
struct Form<secret_sources::CredentialSecrets> : RecordForm<secret_sources::CredentialSecrets> {};
extern template struct RecordForm<secret_sources::CredentialSecrets>;
}  // namespace sorvel::model
