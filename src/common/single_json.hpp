#pragma once

// One JSON value whose top-level object names each member once: a repeated
// member would make a broker message mean two things. Header-only, so the
// keyring broker shares it without linking the application.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvel {

inline std::optional<nlohmann::json> parse_without_repeated_members(std::string_view bytes) {
    bool repeated = false;
    std::set<std::string> names;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && !names.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), watch, false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

}  // namespace sorvel
