#pragma once

// Putting a name or a reason into a fixed sentence: the sentence's "{}" is
// replaced by the value.

#include <string>
#include <string_view>

namespace sorvel::text {

// `pattern` with its first "{}" replaced by `value`; a pattern without one comes back as it is.
inline std::string sentence_with(std::string_view pattern, std::string_view value) {
    std::string sentence(pattern);
    if (const auto at = sentence.find("{}"); at != std::string::npos) sentence.replace(at, 2, value);
    return sentence;
}

// The same with two values, in order.
inline std::string sentence_with(std::string_view pattern, std::string_view first, std::string_view second) {
    return sentence_with(sentence_with(pattern, first), second);
}

}  // namespace sorvel::text
