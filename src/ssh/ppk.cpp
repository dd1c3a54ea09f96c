#include "ssh/ppk.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <charconv>
#include <vector>

#include "platform/base64.hpp"
#include "ssh/wire.hpp"

namespace sorvel::ssh {
namespace {

constexpr std::string_view header_v2 = "PuTTY-User-Key-File-2: ";
constexpr std::string_view header_v3 = "PuTTY-User-Key-File-3: ";
constexpr std::uint32_t max_blob_lines = 1024;
// A hostile file must not make the key derivation take the machine: PuTTY
// writes 8 MiB and 13 passes by default.
constexpr std::uint32_t max_argon2_memory_kib = 256 * 1024;
constexpr std::uint32_t max_argon2_passes = 256;
constexpr std::uint32_t max_argon2_parallelism = 64;
constexpr std::size_t cipher_key_bytes = 32;
constexpr std::size_t cipher_iv_bytes = 16;
constexpr std::size_t v3_mac_key_bytes = 32;
constexpr std::size_t cipher_block = 16;
constexpr std::size_t openssh_block = 8;
constexpr std::size_t openssh_line = 70;
constexpr std::string_view v2_mac_label = "putty-private-key-file-mac-key";

struct Ppk {
    int version = 0;
    std::string algorithm;
    std::string encryption;
    std::string comment;
    std::string public_blob;
    SecretText private_blob;
    std::string kdf;
    std::uint32_t memory = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::string salt;
    std::string mac;
};

class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (at_ >= text_.size()) return std::nullopt;
        auto end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        auto line = text_.substr(at_, end - at_);
        at_ = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    std::optional<std::string_view> header(std::string_view name) {
        auto line = next();
        if (!line || !line->starts_with(name) || line->substr(name.size()).substr(0, 2) != ": ") return std::nullopt;
        return line->substr(name.size() + 2);
    }
    std::optional<std::string> blob(std::string_view name) {
        auto count = number(header(name));
        if (!count || *count > max_blob_lines) return std::nullopt;
        std::string base64;
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto line = next();
            if (!line) return std::nullopt;
            base64 += *line;
        }
        return platform::decode_base64(base64);
    }
    static std::optional<std::uint32_t> number(std::optional<std::string_view> text) {
        std::uint32_t value = 0;
        if (!text || text->empty()) return std::nullopt;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc{} || end != hex.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::optional<Ppk> read_ppk(std::string_view text) {
    Ppk ppk;
    Lines lines(text);
    auto first = lines.next();
    if (!first) return std::nullopt;
    if (first->starts_with(header_v2)) ppk.version = 2;
    else if (first->starts_with(header_v3)) ppk.version = 3;
    else return std::nullopt;
    ppk.algorithm = std::string(first->substr(header_v2.size()));
    auto encryption = lines.header("Encryption");
    auto comment = lines.header("Comment");
    auto public_blob = lines.blob("Public-Lines");
    if (!encryption || !comment || !public_blob) return std::nullopt;
    ppk.encryption = std::string(*encryption);
    ppk.comment = std::string(*comment);
    ppk.public_blob = std::move(*public_blob);
    if (ppk.encryption != "none" && ppk.encryption != "aes256-cbc") return std::nullopt;
    if (ppk.version == 3 && ppk.encryption != "none") {
        auto kdf = lines.header("Key-Derivation");
        auto memory = Lines::number(lines.header("Argon2-Memory"));
        auto passes = Lines::number(lines.header("Argon2-Passes"));
        auto parallelism = Lines::number(lines.header("Argon2-Parallelism"));
        auto salt = lines.header("Argon2-Salt");
        if (!kdf || !memory || !passes || !parallelism || !salt) return std::nullopt;
        auto salt_bytes = from_hex(*salt);
        if (!salt_bytes) return std::nullopt;
        ppk.kdf = std::string(*kdf);
        ppk.memory = *memory;
        ppk.passes = *passes;
        ppk.parallelism = *parallelism;
        ppk.salt = std::move(*salt_bytes);
    }
    auto private_blob = lines.blob("Private-Lines");
    auto mac = lines.header("Private-MAC");
    if (!private_blob || !mac) return std::nullopt;
    ppk.private_blob = SecretText(std::move(*private_blob));
    auto mac_bytes = from_hex(*mac);
    if (!mac_bytes) return std::nullopt;
    ppk.mac = std::move(*mac_bytes);
    return ppk;
}

struct Secrets {
    SecretText cipher_key;
    SecretText iv;
    SecretText mac_key;
};

std::string sha1(std::string_view a, std::string_view b) {
    std::string digest(SHA_DIGEST_LENGTH, '\0');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(context.get(), b.data(), b.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
        return {};
    }
    return digest;
}

std::optional<argon2_type> argon2_kind(std::string_view name) {
    if (name == "Argon2id") return Argon2_id;
    if (name == "Argon2i") return Argon2_i;
    if (name == "Argon2d") return Argon2_d;
    return std::nullopt;
}

std::optional<Secrets> derive(const Ppk& ppk, std::string_view passphrase) {
    const bool encrypted = ppk.encryption != "none";
    Secrets secrets;
    if (ppk.version == 2) {
        const std::string zero("\0\0\0\0", 4);
        const std::string one("\0\0\0\1", 4);
        secrets.mac_key = SecretText(sha1(v2_mac_label, encrypted ? passphrase : std::string_view()));
        if (secrets.mac_key.text().size() != SHA_DIGEST_LENGTH) return std::nullopt;
        if (encrypted) {
            SecretText key(sha1(zero, passphrase) + sha1(one, passphrase));
            if (key.text().size() < cipher_key_bytes) return std::nullopt;
            key.text().resize(cipher_key_bytes);
            secrets.cipher_key = std::move(key);
            secrets.iv = SecretText(std::string(cipher_iv_bytes, '\0'));
        }
        return secrets;
    }
    if (!encrypted) return secrets;  // v3 without encryption: an empty MAC key
    const auto kind = argon2_kind(ppk.kdf);
    if (!kind || ppk.memory > max_argon2_memory_kib || ppk.passes > max_argon2_passes ||
        ppk.parallelism > max_argon2_parallelism) {
        return std::nullopt;
    }
    SecretText derived(std::string(cipher_key_bytes + cipher_iv_bytes + v3_mac_key_bytes, '\0'));
    const int result = argon2_hash(ppk.passes, ppk.memory, ppk.parallelism, passphrase.data(), passphrase.size(),
                                   ppk.salt.data(), ppk.salt.size(), derived.text().data(), derived.text().size(),
                                   nullptr, 0, *kind, ARGON2_VERSION_13);
    if (result != ARGON2_OK) return std::nullopt;
    const std::string_view all = derived.text();
    secrets.cipher_key = SecretText(std::string(all.substr(0, cipher_key_bytes)));
    secrets.iv = SecretText(std::string(all.substr(cipher_key_bytes, cipher_iv_bytes)));
    secrets.mac_key = SecretText(std::string(all.substr(cipher_key_bytes + cipher_iv_bytes)));
    return secrets;
}

bool decrypt(SecretText& blob, const Secrets& secrets) {
    auto& bytes = blob.text();
    if (bytes.empty() || bytes.size() % cipher_block != 0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    SecretText plain(std::string(bytes.size() + cipher_block, '\0'));
    int written = 0;
    int final_bytes = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.text().data());
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(secrets.cipher_key.text().data()),
                           reinterpret_cast<const unsigned char*>(secrets.iv.text().data())) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_DecryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size())) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + written, &final_bytes) == 1;
    if (!ok) return false;
    plain.text().resize(static_cast<std::size_t>(written + final_bytes));
    blob = std::move(plain);
    return true;
}

bool mac_matches(const Ppk& ppk, const Secrets& secrets) {
    SecretText data;
    put_string(data.text(), ppk.algorithm);
    put_string(data.text(), ppk.encryption);
    put_string(data.text(), ppk.comment);
    put_string(data.text(), ppk.public_blob);
    put_string(data.text(), ppk.private_blob.text());
    const EVP_MD* digest = ppk.version == 2 ? EVP_sha1() : EVP_sha256();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    static const char no_key = 0;
    const auto& key = secrets.mac_key.text();
    HMAC(digest, key.empty() ? &no_key : key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.text().data()), data.text().size(), mac.data(), &length);
    return length == ppk.mac.size() && CRYPTO_memcmp(mac.data(), ppk.mac.data(), length) == 0;
}

// The private fields in OpenSSH's order, read from PuTTY's public and private blobs.
std::optional<SecretText> openssh_fields(const Ppk& ppk) {
    WireReader pub(ppk.public_blob);
    WireReader priv(ppk.private_blob.text());
    auto type = pub.string();
    if (!type || *type != ppk.algorithm) return std::nullopt;
    SecretText fields;
    auto& out = fields.text();
    put_string(out, *type);
    if (*type == "ssh-ed25519") {
        auto public_key = pub.string();
        auto seed = priv.string();
        if (!public_key || !seed || public_key->size() != 32 || seed->size() != 32) return std::nullopt;
        put_string(out, *public_key);
        SecretText both(std::string(*seed) + std::string(*public_key));
        put_string(out, both.text());
    } else if (type->starts_with("ecdsa-sha2-")) {
        auto curve = pub.string();
        auto point = pub.string();
        auto scalar = priv.string();
        if (!curve || !point || !scalar) return std::nullopt;
        put_string(out, *curve);
        put_string(out, *point);
        put_string(out, *scalar);
    } else if (*type == "ssh-rsa") {
        auto e = pub.string();
        auto n = pub.string();
        auto d = priv.string();
        auto p = priv.string();
        auto q = priv.string();
        auto iqmp = priv.string();
        if (!e || !n || !d || !p || !q || !iqmp) return std::nullopt;
        for (auto part : {*n, *e, *d, *iqmp, *p, *q}) put_string(out, part);
    } else {
        return std::nullopt;
    }
    return fields;
}

std::optional<SecretText> openssh_text(const Ppk& ppk) {
    auto fields = openssh_fields(ppk);
    if (!fields) return std::nullopt;
    std::uint32_t check = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) return std::nullopt;
    SecretText section;
    put_u32(section.text(), check);
    put_u32(section.text(), check);
    section.text() += fields->text();
    put_string(section.text(), ppk.comment);
    for (char pad = 1; section.text().size() % openssh_block != 0; ++pad) section.text().push_back(pad);

    SecretText body;
    body.text().append("openssh-key-v1", 15);  // with its terminating NUL
    put_string(body.text(), "none");
    put_string(body.text(), "none");
    put_string(body.text(), "");
    put_u32(body.text(), 1);
    put_string(body.text(), ppk.public_blob);
    put_string(body.text(), section.text());

    SecretText encoded(platform::encode_base64(body.text()));
    SecretText pem(std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    for (std::size_t at = 0; at < encoded.text().size(); at += openssh_line) {
        pem.text() += encoded.text().substr(at, openssh_line);
        pem.text() += '\n';
    }
    pem.text() += "-----END OPENSSH PRIVATE KEY-----\n";
    return pem;
}

}  // namespace

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

bool is_ppk_text(std::string_view text) { return text.starts_with(header_v2) || text.starts_with(header_v3); }

std::optional<SecretText> ppk_to_openssh(std::string_view text, std::string_view passphrase) {
    auto ppk = read_ppk(text);
    if (!ppk) return std::nullopt;
    const bool encrypted = ppk->encryption != "none";
    if (encrypted && passphrase.empty()) return std::nullopt;
    auto secrets = derive(*ppk, passphrase);
    if (!secrets) return std::nullopt;
    if (encrypted && !decrypt(ppk->private_blob, *secrets)) return std::nullopt;
    if (!mac_matches(*ppk, *secrets)) return std::nullopt;
    return openssh_text(*ppk);
}

}  // namespace sorvel::ssh
