/*
 * Compares keys by their public part and formats a key's SHA-256 fingerprint through libssh; a
 * null key equals nothing, not even another null, and a failed hash gives an empty string.
 */
#include "ssh/ssh_key.hpp"

namespace sorvel::ssh {

bool same_public_key(const ssh_key a, const ssh_key b) {
    return a && b && ssh_key_cmp(a, b, SSH_KEY_CMP_PUBLIC) == 0;
}

std::string sha256_fingerprint(const ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return {};
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string fingerprint = text ? text : "";
    ssh_string_free_char(text);
    return fingerprint;
}

}  // namespace sorvel::ssh
