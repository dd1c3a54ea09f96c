#include "platform/utf8.hpp"

#include <cstddef>
#include <string>

#include "common/utf8.hpp"

namespace sorvel::platform {

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = text::utf8_sequence_at(bytes, i).length;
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
        const auto sequence = text::utf8_sequence_at(bytes, i);
        if (sequence.length) {
            out.append(bytes.substr(i, sequence.length));
            i += sequence.length;
        } else {
            out += replacement;
            i += sequence.start;
        }
    }
    return out;
}

}  // namespace sorvel::platform
