/*
 * Turns bytes from OpenSSL's RAND_bytes into text, as hex pairs or as letters and digits; both
 * forms draw on one helper that ends the process on failure, so callers have no error to handle.
 */
#include "platform/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sorvel::platform {
namespace {

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        std::fputs("Sorvel could not read the system's random number generator.\n", stderr);
        std::abort();
    }
    return bytes;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char byte : random_bytes(bytes)) {
        // High half first: the byte 0xA7 becomes "a7".
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
    return out;
}

std::string random_alphanumeric(std::size_t count) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr unsigned limit = 248;  // largest multiple of 62 below 256: no modulo bias
    std::string out;
    while (out.size() < count) {
        for (unsigned char byte : random_bytes(count)) {
            // Bytes 248 to 255 are dropped: 256 is 4 * 62 + 8, so keeping them would favour the
            // first eight letters. The outer loop draws again until the text is full.
            if (byte < limit && out.size() < count) out += alphabet[byte % 62];
        }
    }
    return out;
}

}  // namespace sorvel::platform
