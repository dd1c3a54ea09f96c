/*
 * Wraps OpenSSL's block codec, adding the strict input checks and the length corrections that the
 * codec leaves to its caller.
 */
#include "platform/base64.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace sorvel::platform {

std::optional<std::string> decode_base64(std::string_view text) {
    // Whitespace is refused here because EVP_DecodeBlock would silently skip it at either end.
    const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
    if (!alphabet || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes: "TQ==" yields 3, and taking off 2
    // leaves the single byte "M".
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    // Each started group of three bytes gives four characters, plus one for the NUL that
    // EVP_EncodeBlock appends: 4 bytes need 9, and the resize then keeps 8.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace sorvel::platform
