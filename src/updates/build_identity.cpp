#include "updates/build_identity.hpp"

#include <algorithm>

#include "common/single_json.hpp"

namespace sorvel::updates {
namespace {

bool hex_of_length(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::optional<BuildIdentity> read_build_identity(std::string_view text) {
    if (text.size() > build_identity_limit) return std::nullopt;
    const auto value = parse_without_repeated_members(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& object = *value;
    for (const char* name : {"version", "revision", "sourceHash"}) {
        if (!object.contains(name) || !object[name].is_string()) return std::nullopt;
    }
    if (!object.contains("dirty") || !object["dirty"].is_boolean()) return std::nullopt;
    BuildIdentity identity{object["version"].get<std::string>(), object["revision"].get<std::string>(),
                           object["sourceHash"].get<std::string>(), object["dirty"].get<bool>()};
    if (!hex_of_length(identity.revision, 40) || !hex_of_length(identity.source_hash, 64)) return std::nullopt;
    return identity;
}

}  // namespace sorvel::updates
