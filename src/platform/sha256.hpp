#pragma once

// An incremental SHA-256 (OpenSSL) written out as 64 lower-case hexadecimal digits.

#include <memory>
#include <string>
#include <string_view>

namespace sorvel::platform {

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    // False when the digest could not be started or updated (then it stays failed).
    bool ok() const { return ok_; }
    void update(std::string_view bytes);
    // The digest of everything added; empty when the hash failed.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool ok_ = false;
};

}  // namespace sorvel::platform
