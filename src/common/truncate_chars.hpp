#pragma once

// Cutting a text to a number of characters (Unicode scalar values) without
// ever splitting one: release notes, project names, the assistant's limits.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel::text {

// The first `count` characters of valid UTF-8 text, or all of it when it is
// shorter. No mark of omission is added.
inline std::string truncate_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: part of the character before
        if (seen == count) return std::string(text.substr(0, at));
        ++seen;
    }
    return std::string(text);
}

}  // namespace sorvel::text
