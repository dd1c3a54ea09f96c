#pragma once

// An owned key of the SSH key library (public or private) and what is asked
// of keys everywhere: equality of the public part and the OpenSSH fingerprint.

#include <memory>
#include <string>

#include <libssh/libssh.h>

namespace sorvel::ssh {

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

// Same algorithm and key material; comments play no part.
bool same_public_key(const ssh_key a, const ssh_key b);

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's wire blob, as `ssh-keygen -lf` prints it.
std::string sha256_fingerprint(const ssh_key key);

}  // namespace sorvel::ssh
