/*
 * Names the executable that updates replace and compares paths as text, without asking the file
 * system, so symbolic links are not resolved.
 */
#include "updates/install_location.hpp"

#include <vector>

namespace sorvel::updates {
namespace {

// "//opt/sorvel/" gives "opt" and "sorvel"; "." and ".." stay ordinary parts. The views point into
// the caller's text.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (const auto part = path.substr(0, slash); !part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

std::string installed_executable(std::string_view prefix) { return std::string(prefix) + "/bin/sorvel"; }

bool same_executable_path(std::string_view running, std::string_view installed) {
    // The parts do not record a leading slash, so without these tests "opt/a" would equal
    // "/opt/a".
    return running.starts_with('/') && installed.starts_with('/') && components(running) == components(installed);
}

std::string outside_install_folder(std::string_view prefix) {
    const std::string folder(prefix);
    return "Move Sorvel into " + folder + ", quit it, then reopen it from " + folder + " before installing updates.";
}

}  // namespace sorvel::updates
