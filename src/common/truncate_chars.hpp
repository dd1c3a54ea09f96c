#pragma once

// Cutting a text to a number of characters (Unicode scalar values) without
// ever splitting one: release notes, project names, the assistant's limits.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace sorvel::text {

// The first `count` characters of the text, or all of it when it is shorter.
// A malformed sequence counts as one character (its longest well-formed
// start), so bad bytes are never cut in the middle of what follows them.
// No mark of omission is added.
inline std::string truncate_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const auto sequence = utf8_sequence_at(text, at);
        at += sequence.length ? sequence.length : sequence.start;
    }
    return std::string(text.substr(0, at));
}

}  // namespace sorvel::text
