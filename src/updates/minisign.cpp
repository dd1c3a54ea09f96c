/*
 * Checks a minisign signature over an archive with OpenSSL's Ed25519. Key and signature texts may
 * come plain or base64-wrapped; both are cut into lines and decoded into fields of fixed size, and
 * a wrong size ends the check before any cryptography. The key id is compared next, then the
 * signature over the archive or its digest, and last the one over the trusted comment. Success
 * needs all of them, and nothing is kept between calls.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "platform/base64.hpp"

namespace sorvel::updates {
namespace {

// Decoded, a public key is 2 algorithm letters, 8 id bytes and 32 key bytes, 42 in all; a
// signature line is 2 + 8 + 64 = 74 bytes.
constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t public_key_bytes = 32;
constexpr std::size_t signature_bytes = 64;
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "a\r\nb\n" gives "a" and "b", with no empty line after the final break. The views point into
// `text`, so the caller must keep it alive.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A file's text as given, or decoded when it came base64-wrapped.
std::string file_text(std::string_view given) {
    const auto trimmed = trim(given);
    if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
    // A bare key line is valid base64 too, so decoding alone does not show that a file was
    // wrapped; the decoded text must also start like a minisign file.
    if (auto decoded = platform::decode_base64(trimmed); decoded && decoded->starts_with("untrusted comment:")) {
        return *decoded;
    }
    return std::string(trimmed);
}

struct PublicKey {
    std::array<unsigned char, key_id_bytes> id{};
    std::array<unsigned char, public_key_bytes> key{};
};

std::optional<PublicKey> read_public_key(std::string_view given) {
    const auto text = file_text(given);
    const auto lines = lines_of(text);
    // Without a comment line the whole text is taken as the encoded key.
    std::string_view encoded = text;
    if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) encoded = trim(lines[1]);
    const auto bytes = platform::decode_base64(trim(encoded));
    if (!bytes || bytes->size() != 2 + key_id_bytes + public_key_bytes || bytes->substr(0, 2) != "Ed") return std::nullopt;
    PublicKey key;
    std::copy_n(bytes->begin() + 2, key_id_bytes, key.id.begin());
    std::copy_n(bytes->begin() + 2 + key_id_bytes, public_key_bytes, key.key.begin());
    return key;
}

bool ed25519_verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest type is given, and OpenSSL offers it only as a
    // single call over the whole message.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Anything but 1, including an error's negative value, counts as no match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::string_view archive, std::string_view signature,
                                                 std::string_view public_key) {
    const auto key = read_public_key(public_key);
    if (!key) return std::unexpected(std::string("the configured public key is not a minisign Ed25519 key"));
    const auto text = file_text(signature);
    const auto lines = lines_of(text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature; further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(std::string("the signature is not a minisign signature"));
    }
    const auto signed_part = platform::decode_base64(trim(lines[1]));
    const auto global = platform::decode_base64(trim(lines[3]));
    if (!signed_part || signed_part->size() != 2 + key_id_bytes + signature_bytes || !global ||
        global->size() != signature_bytes) {
        return std::unexpected(std::string("the signature is not a minisign signature"));
    }
    const std::string_view algorithm = std::string_view(*signed_part).substr(0, 2);
    // "Ed" signs the archive itself, "ED" its 64-byte BLAKE2b digest. The letters in the public
    // key are "Ed" in both cases.
    if (algorithm != "Ed" && algorithm != "ED") {
        return std::unexpected(std::string("the signature uses an unsupported algorithm"));
    }
    // A differing id gives a clearer answer than a failed signature; a matching one proves nothing
    // until the checks below pass.
    if (std::memcmp(key->id.data(), signed_part->data() + 2, key_id_bytes) != 0) {
        return std::unexpected(std::string("the signature was made with another key"));
    }
    const std::string_view signature_value = std::string_view(*signed_part).substr(2 + key_id_bytes);
    std::optional<std::string> prehashed;
    if (algorithm == "ED") {
        prehashed = blake2b512(archive);
        if (!prehashed) return std::unexpected(std::string("the archive digest could not be computed"));
    }
    if (!ed25519_verifies(*key, prehashed ? std::string_view(*prehashed) : archive, signature_value)) {
        return std::unexpected(std::string("the signature does not match the archive"));
    }
    // The global signature covers the signature and the trusted comment.
    std::string comment_signed(signature_value);
    // The comment must enter byte for byte as it stands after the prefix; trimming a space here
    // would make a valid signature fail.
    comment_signed += lines[2].substr(trusted_prefix.size());
    if (!ed25519_verifies(*key, comment_signed, *global)) {
        return std::unexpected(std::string("the trusted comment signature does not match"));
    }
    return {};
}

}  // namespace sorvel::updates
