#pragma once

// Updates install only over the executable of the configured install prefix.

#include <string>
#include <string_view>

namespace sorvel::updates {

inline constexpr std::string_view install_prefix = SORVEL_INSTALL_PREFIX;

// The executable updates replace: <prefix>/bin/sorvel.
std::string installed_executable(std::string_view prefix = install_prefix);

// Compares component by component: repeated and trailing separators do not
// count, letter case does. Both must be absolute.
bool same_executable_path(std::string_view running, std::string_view installed);

std::string outside_install_folder(std::string_view prefix = install_prefix);

}  // namespace sorvel::updates
