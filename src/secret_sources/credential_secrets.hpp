#pragma once

// The three secrets of a data source; an empty string means "absent". The
// same record is stored in the keyring item and exchanged with the interface.

#include <string>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"

namespace sorvel::secret_sources {

struct CredentialSecrets {
    std::string password;
    std::string ssh_password;
    std::string ssh_passphrase;
    bool operator==(const CredentialSecrets&) const = default;
};

// Compact form, members password, sshPassword, sshPassphrase in that order.
nlohmann::ordered_json credential_secrets_json(const CredentialSecrets& secrets);

// All three members required as strings, no other member; the array of the
// three strings in that order is accepted too.
model::ReadResult<CredentialSecrets> read_credential_secrets(const nlohmann::json& value);

bool all_empty(const CredentialSecrets& secrets);

}  // namespace sorvel::secret_sources
