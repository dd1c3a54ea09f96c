#pragma once

// The well-formedness of an outside credential source, checked whenever a
// data source is stored or a secret is about to be read.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/connection.hpp"

namespace sorvel::secret_sources {

inline constexpr std::size_t max_onepassword_reference_bytes = 4096;
inline constexpr std::size_t max_onepassword_account_bytes = 256;
inline constexpr std::size_t max_environment_variable_bytes = 256;

inline constexpr const char* credential_provider_code = "CREDENTIAL_PROVIDER";
inline constexpr const char* invalid_secret_source =
    "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name.";

// op://vault/item/field or op://vault/item/section/field, no part blank.
bool is_valid_onepassword_reference(std::string_view reference);

// Nothing, or the message of the credential-provider error.
std::expected<void, std::string> validate_secret_source(const model::SecretSource& source);

}  // namespace sorvel::secret_sources
