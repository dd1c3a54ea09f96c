#include "common/text_rules.hpp"

#include "common/utf8.hpp"

namespace sorvel::text {
namespace {

// Decodes the character at i and advances i; a byte that does not start a
// well-formed sequence is taken alone, as Latin-1.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    if (auto decoded = decode_utf8_at(s, i)) {
        i += decoded->length;
        return decoded->value;
    }
    return static_cast<unsigned char>(s[i++]);
}

}  // namespace

bool has_control_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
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
    std::size_t end = begin;
    for (std::size_t i = begin; i < utf8.size();) {
        if (!is_white_space(next_code_point(utf8, i))) end = i;
    }
    return utf8.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
    std::vector<std::string_view> pieces;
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
