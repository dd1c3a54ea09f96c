#pragma once

// Standard base64 (RFC 4648 alphabet with "=" padding) on OpenSSL's codec.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::platform {

// Nothing when the text is not whole groups of four base64 characters.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace sorvel::platform
