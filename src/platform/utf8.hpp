#pragma once

#include <string>
#include <string_view>

namespace sorvel::platform {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogate code points, nothing above U+10FFFF. NUL is allowed.
bool is_utf8(std::string_view bytes);

// The bytes with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace sorvel::platform
