#pragma once

// PuTTY private-key files (PPK versions 2 and 3, plain or aes256-cbc), which
// the SSH key library does not read: checked against their MAC and rewritten
// as the unencrypted OpenSSH private-key text that it does read.

#include <optional>
#include <string>
#include <string_view>

namespace sorvel::ssh {

bool is_ppk_text(std::string_view text);

// A string whose bytes are wiped when it goes.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }

private:
    void wipe();
    std::string text_;
};

// Nothing when the file is damaged, of an unsupported kind or key type, or the passphrase does not open it.
std::optional<SecretText> ppk_to_openssh(std::string_view text, std::string_view passphrase);

}  // namespace sorvel::ssh
