/*
 * Matches a window label against the granted patterns: project-* accepts project-7 and also
 * project- itself, and an empty list grants nothing.
 */
#include "command/app_config.hpp"

namespace sorvel::command {

bool window_is_granted(const AppConfig& config, std::string_view label) {
    for (const auto& pattern : config.granted_window_patterns) {
        if (pattern.ends_with('*')) {
            if (label.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) return true;
        } else if (label == pattern) {
            return true;
        }
    }
    return false;
}

}  // namespace sorvel::command
