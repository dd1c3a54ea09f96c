/*
 * Encodes code points as UTF-8 and checks or repairs whole texts. Both readers step through the
 * bytes with utf8_sequence_at, where a length of 0 marks a malformed spot.
 */
#include "common/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace sorvel::text {

void append_utf8(std::string& out, char32_t value) {
    const auto cp = static_cast<std::uint32_t>(value);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For U+20AC the shifted and masked parts are 2, 2 and 0x2C, so the bytes are E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence_at(bytes, i).length;
        // Returning here also keeps the loop from standing still, since a length of 0 would not
        // advance i.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto sequence = utf8_sequence_at(bytes, i);
        if (sequence.length) {
            out.append(bytes.substr(i, sequence.length));
            i += sequence.length;
        } else {
            // E2 82 41 has a start of 2, so one replacement stands for both bytes and 41 is read
            // next as its own character.
            out += replacement;
            i += sequence.start;
        }
    }
    return out;
}

}  // namespace sorvel::text
