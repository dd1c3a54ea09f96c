/*
 * Wraps an OpenSSL digest context whose single flag, ok_, gates each step: a failed start or
 * update turns later updates into no-ops and makes the final text empty.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

namespace sorvel::platform {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    ok_ = context_->md && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// Context.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) == 1;
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_->md, digest, &length) != 1) {
        ok_ = false;
        return {};
    }
    // A finalised context takes no more data, so the flag drops even on success: a second
    // finish_hex returns an empty string.
    ok_ = false;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace sorvel::platform
