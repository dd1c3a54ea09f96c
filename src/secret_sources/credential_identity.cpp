#include "secret_sources/credential_identity.hpp"

#include <optional>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace sorvel::secret_sources {
namespace {

// One UTF-8 scalar at `at` and its length; nothing for an invalid sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
    const gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
    return std::pair{static_cast<char32_t>(c), static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr))};
}

// White_Space of the Unicode character database.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

bool valid_part(std::string_view part) {
    if (trim_unicode_space(part).empty() || part.size() > maximum_identity_part) return false;
    for (std::size_t at = 0; at < part.size();) {
        if (part[at] == '\0') return false;  // GLib reports NUL as an invalid sequence
        const auto scalar = decode_at(part, at);
        if (!scalar) {
            ++at;
            continue;
        }
        const char32_t c = scalar->first;
        if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return false;
        at += scalar->second;
    }
    return true;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto scalar = decode_at(text, begin);
        if (!scalar || !is_unicode_space(scalar->first)) break;
        begin += scalar->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) >> 6) == 0x2) --start;
        const auto scalar = decode_at(text, start);
        if (!scalar || start + scalar->second != end || !is_unicode_space(scalar->first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::expected<CredentialIdentity, std::string> credential_identity(std::string_view identifier,
                                                                   std::string_view project_id,
                                                                   std::string_view profile_id) {
    for (auto part : {identifier, project_id, profile_id}) {
        if (!valid_part(part)) return std::unexpected(std::string("The credential identity is invalid."));
    }
    try {
        const nlohmann::json account = nlohmann::json::array({project_id, profile_id});
        return CredentialIdentity{std::string(identifier) + std::string(credential_service_suffix), account.dump()};
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot name an item.
        return std::unexpected(std::string("The credential identity is invalid."));
    }
}

}  // namespace sorvel::secret_sources
