#pragma once

// The broker's answers. The numbers are part of the wire protocol with
// Sorvel and keep the values of the keychain statuses they stand for.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvel::broker {

namespace status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t item_not_found = -25300;
inline constexpr std::int32_t parent_refused = -25293;
inline constexpr std::int32_t invalid_request = -50;
inline constexpr std::int32_t invalid_item = -26275;
// The keyring's own failures.
inline constexpr std::int32_t keyring_unavailable = -25291;   // no session bus, or no Secret Service on it
inline constexpr std::int32_t no_default_keyring = -25307;    // no default collection to add to
inline constexpr std::int32_t interaction_needed = -25308;    // still locked after the one unlock it asked for
inline constexpr std::int32_t keyring_failed = -2070;         // the Secret Service answered with another error
inline constexpr std::int32_t user_cancelled = -128;          // the keyring's unlock prompt was dismissed
}  // namespace status

inline constexpr std::string_view service = "local.sorvel.postgres.sorvel.credentials.v1";
inline constexpr std::size_t maximum_wire = 12'582'912;
inline constexpr std::size_t maximum_data = 2'097'152;
inline constexpr std::size_t input_chunk = 65'536;
inline constexpr std::size_t maximum_account = 8'192;
inline constexpr std::size_t maximum_account_element = 512;

}  // namespace sorvel::broker
