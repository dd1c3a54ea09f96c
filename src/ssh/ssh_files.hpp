#pragma once

// The files a data source's SSH settings name (known_hosts, private keys):
// expansion of a leading "~" and one bounded reader that words each failure.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_error_form.hpp"

namespace sorvel::ssh {


// "~" alone and a leading "~/" become the home directory (HOME when set and
// not empty, else the user database); any other text is used as it stands.
std::expected<std::string, AppError> expand_ssh_path(std::string_view path);

struct SshFileRead {
    std::size_t limit = 0;   // bytes
    std::string_view label;  // "SSH known_hosts", "SSH private key"
    bool optional = false;   // a missing file reads as nothing
};

// The whole file as UTF-8 text, or nothing for a missing optional file.
std::expected<std::optional<std::string>, AppError> read_ssh_file(const std::string& path, const SshFileRead& read);

}  // namespace sorvel::ssh
