#pragma once

// UTF-8, decoded in one place: well-formed sequences only (shortest forms,
// no surrogates, nothing above U+10FFFF; NUL is a character like any other),
// the encoder, whole-text checks and repair, and the White_Space property
// every text rule uses.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::text {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes
};

struct Utf8Sequence {
    std::size_t length = 0;  // bytes of the well-formed sequence; 0 when there is none
    std::size_t start = 1;   // without one: bytes of its longest well-formed start (at least 1)
};

// The sequence that starts at `at` (which must be inside the text).
constexpr Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return {1, 1};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1};
    }
    std::size_t valid = 1;
    while (valid < length && at + valid < text.size()) {
        const unsigned char next = byte(at + valid);
        if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
        ++valid;
    }
    if (valid == length) return {length, length};
    return {0, valid};
}

// The character whose sequence starts at `at`, or nothing for a malformed or
// cut-off sequence.
constexpr std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at) noexcept {
    const auto sequence = utf8_sequence_at(text, at);
    if (sequence.length == 0) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[at]);
    char32_t value = sequence.length == 1 ? c : c & (0x7F >> sequence.length);
    for (std::size_t k = 1; k < sequence.length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return CodePoint{value, sequence.length};
}

// Appends the sequence of `value` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t value);

// True when the bytes are well-formed UTF-8 as above.
bool is_utf8(std::string_view bytes);

// The bytes as text, the longest start of each invalid sequence replaced by
// one U+FFFD (paths and names shown to the user).
std::string utf8_lossy(std::string_view bytes);

// The White_Space property of the Unicode character database.
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace sorvel::text
