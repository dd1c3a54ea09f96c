#pragma once

// UTF-8, decoded in one place: well-formed sequences only (shortest forms,
// no surrogates, nothing above U+10FFFF; NUL is a character like any other),
// the encoder, and the White_Space property every text rule uses.
// (platform/utf8.hpp checks whole texts.)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::text {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes
};

// The character whose sequence starts at `at`, or nothing for a malformed or
// cut-off sequence.
constexpr std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at) noexcept {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return CodePoint{c, 1};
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
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    if (byte(at + 1) < low || byte(at + 1) > high) return std::nullopt;
    char32_t value = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (k > 1 && (byte(at + k) < 0x80 || byte(at + k) > 0xBF)) return std::nullopt;
        value = (value << 6) | (byte(at + k) & 0x3F);
    }
    return CodePoint{value, length};
}

// Appends the sequence of `value` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t value);

// The White_Space property of the Unicode character database.
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace sorvel::text
