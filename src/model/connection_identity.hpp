#pragma once

// The connection identity a pinned result keeps: a ConnectionConfig as compact
// JSON text, computed with its secrets emptied. The interface may leave those
// secrets out or give them as null, so the identity reader accepts an absent,
// null or empty password, SSH password and passphrase; a non-empty one is
// refused on its own, so the store can say why.

#include <expected>
#include <string_view>

#include "model/connection.hpp"

namespace sorvel::model {

enum class IdentityProblem {
    invalid,           // not JSON text of a ConnectionConfig
    carries_password,  // a non-empty password, SSH password or passphrase
};

std::expected<ConnectionConfig, IdentityProblem> read_connection_identity(std::string_view text);

}  // namespace sorvel::model
