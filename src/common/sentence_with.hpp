#pragma once

// Sentences: a name or a reason put into a fixed sentence (its "{}" replaced by the value), and a failure that is
// only a sentence.

#include <expected>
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

// A failure that is only its sentence, for answers of the form std::expected<T, std::string>.
inline std::unexpected<std::string> failure(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

}  // namespace sorvel::text
