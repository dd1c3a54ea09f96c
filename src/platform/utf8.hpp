#pragma once

#include <string>
#include <string_view>

namespace sorvel::platform {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogate code points, nothing above U+10FFFF. NUL is allowed.
bool is_utf8(std::string_view bytes);

// The bytes as text, the longest start of each invalid sequence replaced by
// one U+FFFD (paths and names shown to the user).
std::string utf8_lossy(std::string_view bytes);

}  // namespace sorvel::platform
