#include "platform/utf8.hpp"

#include <cstddef>
#include <string>

namespace sorvel::platform {
namespace {

// The length of the well-formed sequence at p[i], or 0 when there is none;
// then `subpart` is the length of its longest well-formed start (at least 1).
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& subpart) {
    unsigned char c = p[i];
    subpart = 1;
    if (c < 0x80) return 1;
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
        return 0;
    }
    std::size_t valid = 1;
    while (valid < length && i + valid < n) {
        unsigned char next = p[i + valid];
        if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
        ++valid;
    }
    if (valid == length) return length;
    subpart = valid;
    return 0;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = sequence_at(p, bytes.size(), i, subpart);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size());
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t length = sequence_at(p, bytes.size(), i, subpart)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += replacement;
            i += subpart;
        }
    }
    return out;
}

}  // namespace sorvel::platform
