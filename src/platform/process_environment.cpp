/*
 * Moves the variables with a given prefix out of environ into one process-wide map, and lookups
 * try that map before getenv, so callers still find what libraries no longer see. Neither the map
 * nor environ is locked here.
 */
#include "platform/process_environment.hpp"

#include <cstdlib>
#include <map>
#include <vector>

extern char** environ;

namespace sorvel::platform {
namespace {

// Written once before threads start, read-only afterwards.
std::map<std::string, std::string>& set_aside() {
    static std::map<std::string, std::string> values;
    return values;
}

}  // namespace

void set_aside_environment(std::string_view prefix) {
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || !text.starts_with(prefix)) continue;
        // The split is at the first '=', so "A=b=c" gives A the value "b=c"; emplace keeps the
        // first value of a repeated name.
        set_aside().emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        names.emplace_back(text.substr(0, equals));
    }
    // Removal waits for the walk to end, because unsetenv shifts the entries of the array being
    // walked.
    for (const auto& name : names) unsetenv(name.c_str());
}

std::optional<std::string> process_environment_value(const std::string& name) {
    if (auto found = set_aside().find(name); found != set_aside().end()) return found->second;
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

}  // namespace sorvel::platform
