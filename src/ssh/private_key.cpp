#include "ssh/private_key.hpp"

#include "ssh/ppk.hpp"
#include "ssh/ssh_files.hpp"

namespace sorvel::ssh {
namespace {

constexpr std::string_view private_key_label = "SSH private key";

// Without a passphrase nothing may ask for one (the TLS library would prompt
// on the terminal): an encrypted key then simply fails.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

AppError cannot_unlock() {
    return app_error_from_message("Cannot unlock the SSH private key. Check its format and passphrase.");
}

}  // namespace

std::expected<Key, AppError> load_private_key(const std::string& path, const std::string& passphrase) {
    auto expanded = expand_ssh_path(path);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    auto read = read_ssh_file(*expanded, {.limit = private_key_limit, .label = private_key_label, .optional = false});
    if (!read) return std::unexpected(std::move(read.error()));
    SecretText text(std::move(**read));
    const char* given = passphrase.empty() ? nullptr : passphrase.c_str();
    if (is_ppk_text(text.text())) {
        auto converted = ppk_to_openssh(text.text(), passphrase);
        if (!converted) return std::unexpected(cannot_unlock());
        text = std::move(*converted);
        given = nullptr;
    }
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.text().c_str(), given, &refuse_passphrase, nullptr, &key) != SSH_OK || !key) {
        return std::unexpected(cannot_unlock());
    }
    return Key(key);
}

}  // namespace sorvel::ssh
