#pragma once

// The broker's one keyring call per run, on the Secret Service.

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::broker {

struct KeyringAnswer {
    std::int32_t status = 0;
    std::optional<std::string> data;  // after a successful read
};

// Each names one item by its attributes service and account; no other
// attribute is set or matched. When the item or the keyring it goes into is
// locked, the Secret Service is asked once to unlock it (the service shows
// its own prompt) and the operation is tried once more: a dismissed prompt
// answers status::user_cancelled, a keyring still locked after that
// status::interaction_needed.
KeyringAnswer keyring_read(const std::string& account);
KeyringAnswer keyring_write(const std::string& account, const std::string& data);
KeyringAnswer keyring_delete(const std::string& account);

}  // namespace sorvel::broker
