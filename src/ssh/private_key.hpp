#pragma once

// Loading the private key of the "key" method: the file read within its
// limit, then decoded by the SSH key library (OpenSSH, PEM, PKCS#8, SEC1) or
// by the PuTTY reader first. Blocking: runs on the session's own thread.

#include <cstddef>
#include <expected>
#include <string>

#include "model/app_error_form.hpp"
#include "ssh/ssh_key.hpp"

namespace sorvel::ssh {

inline constexpr std::size_t private_key_limit = 1024 * 1024;

// An empty passphrase means none is given.
std::expected<Key, AppError> load_private_key(const std::string& path, const std::string& passphrase);

}  // namespace sorvel::ssh
