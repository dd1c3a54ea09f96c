#pragma once

// The broker's wire format as the application writes and reads it: the
// request (compact JSON, members operation, service, account, data) and the
// response ({"status": n, "data": [bytes]}, in either member order).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_identity.hpp"

namespace sorvel::secret_sources {

enum class BrokerOperation { read, write, remove };

// "read", "write", "delete".
std::string_view operation_name(BrokerOperation operation);

// Largest value written to the keyring (the envelope), and the largest
// request and response on the wire.
inline constexpr std::size_t maximum_envelope = 2'097'152;
inline constexpr std::size_t maximum_wire = 12'582'912;

// The broker's statuses the application tells apart.
inline constexpr std::int32_t broker_item_not_found = -25300;
inline constexpr std::int32_t broker_keyring_unavailable = -25291;  // no Secret Service could be reached
inline constexpr std::int32_t broker_parent_refused = -25293;

// What a call answers: the value of a read, or nothing (a read of a missing
// item, a write or a delete); or one sentence.
using BrokerResult = std::expected<std::optional<std::string>, std::string>;

// Compact JSON of the request; nothing when it cannot be encoded (a text
// that is not UTF-8).
std::optional<std::string> encode_broker_request(BrokerOperation operation, std::string_view service,
                                                 std::string_view account, const std::optional<std::string>& data);

// A parent refusal names the cause this process finds in itself (parent_refused).
BrokerResult parse_broker_response(std::string_view bytes, BrokerOperation operation);

// The sentence for a broker that refused its parent, by the cause.
std::string parent_refused(const platform::ParentRefusal& cause);

}  // namespace sorvel::secret_sources
