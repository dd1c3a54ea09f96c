#pragma once

// Putting a validated update in place of the install folder, and starting the
// installed program again afterwards.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updates/status.hpp"

namespace sorvel::updates {

// The exit status with which the event loop ends for a restart into the
// installed version: the largest signed 32-bit integer.
inline constexpr int restart_exit_code = 2147483647;

inline constexpr std::string_view pkexec_program = "/usr/bin/pkexec";
inline constexpr const char* pkexec_missing =
    "pkexec is not installed, so administrator rights to replace the install folder cannot be asked for";
inline constexpr const char* pkexec_dismissed = "the request for administrator rights was dismissed";
inline constexpr const char* pkexec_refused = "administrator rights were refused or no authentication agent is running";

// The command line that installs as root: a fixed script whose paths and
// digest arrive as positional arguments, never as part of its text. It copies
// `tree` into `staging` (a new root-owned folder beside the install folder),
// checks the copy against the manifest whose SHA-256 is `manifest_digest`
// (nothing changed, nothing missing, nothing added, no links), and swaps.
std::vector<std::string> privileged_install_command(const std::filesystem::path& prefix,
                                                    const std::filesystem::path& tree,
                                                    const std::filesystem::path& aside,
                                                    const std::filesystem::path& staging,
                                                    std::string_view manifest_digest);

// Runs that command through `pkexec` (a path); the answer names why nothing
// was installed: pkexec missing, dismissed, refused, or the script failed.
std::expected<void, std::string> privileged_install_tree(const std::filesystem::path& prefix,
                                                         const std::filesystem::path& tree,
                                                         std::string_view manifest_digest, const std::string& pkexec);

// Verifies the archive's signature again, unpacks and validates it beside
// the install folder and swaps the folders; when the folder that holds the
// prefix is not writable, it is unpacked in the user's temporary folder and
// installed through pkexec (privileged_install_tree). Blocking.
std::expected<void, std::string> install_update_blocking(const PendingUpdate& pending, std::string_view carried_broker,
                                                         std::string_view prefix);

// Replaces this process with <prefix>/bin/sorvel and the same arguments;
// answers only when that failed.
void restart_installed(std::string_view prefix, const std::vector<std::string>& arguments);

}  // namespace sorvel::updates
