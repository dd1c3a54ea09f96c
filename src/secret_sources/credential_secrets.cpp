#include "secret_sources/credential_secrets.hpp"

#include <array>

namespace sorvel::secret_sources {
namespace {

constexpr std::array<std::string_view, 3> member_names{"password", "sshPassword", "sshPassphrase"};

std::string* slot(CredentialSecrets& secrets, std::size_t index) {
    std::array<std::string*, 3> slots{&secrets.password, &secrets.ssh_password, &secrets.ssh_passphrase};
    return slots[index];
}

}  // namespace

nlohmann::ordered_json credential_secrets_json(const CredentialSecrets& secrets) {
    return {{"password", secrets.password},
            {"sshPassword", secrets.ssh_password},
            {"sshPassphrase", secrets.ssh_passphrase}};
}

model::ReadResult<CredentialSecrets> read_credential_secrets(const nlohmann::json& value) {
    CredentialSecrets secrets;
    if (value.is_array()) {
        if (value.size() != member_names.size()) {
            return std::unexpected(model::invalid_length(value.size(), "struct CredentialSecrets with 3 elements"));
        }
        for (std::size_t i = 0; i < member_names.size(); ++i) {
            auto text = model::read_string(value[i]);
            if (!text) return std::unexpected(text.error());
            *slot(secrets, i) = std::move(*text);
        }
        return secrets;
    }
    if (!value.is_object()) return std::unexpected(model::invalid_type(value, "struct CredentialSecrets"));
    std::array<bool, 3> seen{};
    for (const auto& [name, member] : value.items()) {
        std::size_t index = member_names.size();
        for (std::size_t i = 0; i < member_names.size(); ++i) {
            if (member_names[i] == name) index = i;
        }
        if (index == member_names.size()) return std::unexpected(model::unknown_field(name, member_names));
        auto text = model::read_string(member);
        if (!text) return std::unexpected(text.error());
        *slot(secrets, index) = std::move(*text);
        seen[index] = true;
    }
    for (std::size_t i = 0; i < member_names.size(); ++i) {
        if (!seen[i]) return std::unexpected(model::missing_field(member_names[i]));
    }
    return secrets;
}

bool all_empty(const CredentialSecrets& secrets) {
    return secrets.password.empty() && secrets.ssh_password.empty() && secrets.ssh_passphrase.empty();
}

}  // namespace sorvel::secret_sources
