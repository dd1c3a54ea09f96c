/*
 * Answers questions about UTF-8 text one code point at a time: whether it is blank or holds
 * control characters, how long it is and where its white space lies. The public functions walk the
 * text through next_code_point, which moves their index past what it decoded, so their loops must
 * not advance it again. The views from trim and split_white_space point into the caller's bytes
 * and are valid no longer than those.
 */
#include "common/text_rules.hpp"

namespace sorvel::text {
namespace {

// Decodes the code point at i and advances i; a malformed byte is taken alone.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length == 1 || i + length > s.size()) {
        ++i;
        return c;
    }
    // The mask drops the length bits of the lead byte. For E2 80 83 it leaves 2, which the two
    // continuation bytes turn into 0x80 and then 0x2003, a white space.
    char32_t value = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return value;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool has_control_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        // Decoding first keeps continuation bytes from being judged alone: C3 89 is U+00C9, not
        // the control 0x89.
        char32_t c = next_code_point(utf8, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool is_blank(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        if (!is_white_space(next_code_point(utf8, i))) return false;
    }
    return true;
}

std::size_t character_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) next_code_point(utf8, i);
    return count;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size();) count += next_code_point(utf8, i) > 0xFFFF ? 2 : 1;
    return count;
}

std::string_view trim(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(utf8, next))) break;
        begin = next;
    }
    // end moves only past characters that are not white space, so inner gaps stay: " a b " gives
    // begin 1 and end 4. Blank text leaves both at its size, an empty view.
    std::size_t end = begin;
    for (std::size_t i = begin; i < utf8.size();) {
        if (!is_white_space(next_code_point(utf8, i))) end = i;
    }
    return utf8.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
    std::vector<std::string_view> pieces;
    // npos means that no piece is open, so a run of several spaces yields no empty piece.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        if (is_white_space(next_code_point(utf8, i))) {
            if (start != std::string_view::npos) pieces.push_back(utf8.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(utf8.substr(start));
    return pieces;
}

}  // namespace sorvel::text
