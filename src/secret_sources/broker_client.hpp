#pragma once

// The application's side of the keyring broker: every read, write and delete
// of a keyring item is one run of sorvel-credentials, checked against the
// copy this build carries. Blocking (up to broker_deadline): call it from the
// blocking pool or a thread that may wait.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "secret_sources/broker_wire.hpp"

namespace sorvel::secret_sources {

inline constexpr std::chrono::seconds broker_deadline{180};
inline constexpr std::chrono::milliseconds broker_poll_interval{20};

// `data` only with a write. Answers the value of a read, nothing for a read
// of a missing item or a finished write or delete, or one sentence.
BrokerResult invoke_credentials_broker(BrokerOperation operation, std::string_view service, std::string_view account,
                                       const std::optional<std::string>& data = std::nullopt);

}  // namespace sorvel::secret_sources
