#pragma once

// Read-only lookup of the secrets another program keeps in the Secret
// Service, found by their "service" attribute alone: DataGrip's saved
// passwords. Nothing is unlocked, written or deleted. Blocking.

#include <optional>
#include <string>
#include <vector>

namespace sorvel::datagrip {

struct KeyringLookup {
    // 0: searched; otherwise the reason no answer could be given (a GLib
    // error code, or -1 when there is no session bus, -2 for a locked item).
    int status = 0;
    std::vector<std::optional<std::string>> items;  // at most two; none for an item whose secret is unusable
};

KeyringLookup find_keyring_secrets(const std::string& service);

}  // namespace sorvel::datagrip
