#pragma once

// Putting a validated update in place of the install folder, and starting the
// installed program again afterwards.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updates/status.hpp"

namespace sorvel::updates {

// The exit status with which the event loop ends for a restart into the
// installed version: the largest signed 32-bit integer.
inline constexpr int restart_exit_code = 2147483647;

// Verifies the archive's signature again, unpacks and validates it beside
// the install folder and swaps the folders (through pkexec when the folder
// that holds the prefix is not writable). Blocking.
std::expected<void, std::string> install_update_blocking(const PendingUpdate& pending, std::string_view carried_broker,
                                                         std::string_view prefix);

// Replaces this process with <prefix>/bin/sorvel and the same arguments;
// answers only when that failed.
void restart_installed(std::string_view prefix, const std::vector<std::string>& arguments);

}  // namespace sorvel::updates
