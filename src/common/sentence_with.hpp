#pragma once

// Putting a name or a reason into a fixed sentence: the sentence's "{}" is
// replaced by the value.

#include <string>
#include <string_view>

namespace sorvel::text {

// `pattern` with its first "{}" replaced by `value`; a pattern without one comes back as it is.
inline std::string sentence_with(std::string pattern, std::string_view value) {
    if (const auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, value);
    return pattern;
}

}  // namespace sorvel::text
