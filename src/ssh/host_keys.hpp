#pragma once

// Trust in an SSH server's host key: a pinned SHA256 fingerprint or an
// OpenSSH known_hosts file, never a question to the user and never a write.
// An unknown or changed key is refused with its fingerprint as the detail so
// the interface can offer to pin it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error_form.hpp"
#include "model/connection.hpp"
#include "ssh/ssh_key.hpp"

namespace sorvel::ssh {


struct HostCheck {
    std::string host;  // trimmed
    std::uint16_t port = 22;
    std::optional<std::string> known_hosts_path;
    std::optional<std::string> host_key_fingerprint;  // compared byte for byte
};

HostCheck host_check_for(const model::SshConfig& config);

// What the server offered: a plain key, or a certificate's subject key with the key of its authority.
struct PresentedKey {
    Key key;
    Key authority;  // null for a plain key
};

enum class KnownHostMarker { none, cert_authority, revoked };

struct KnownHost {
    KnownHostMarker marker = KnownHostMarker::none;
    std::vector<std::string> patterns;  // the host field's comma-separated patterns
    std::optional<std::string> hash_salt;  // "|1|salt|hash": the salt and the 20-byte HMAC-SHA1
    std::string hash;
    Key key;
};

inline constexpr std::size_t known_hosts_limit = 8 * 1024 * 1024;
inline constexpr std::string_view known_hosts_label = "SSH known_hosts";

// Entries in file order; lines that cannot be read are skipped.
std::vector<KnownHost> parse_known_hosts(std::string_view text);
bool known_host_matches(const KnownHost& entry, std::string_view name);
// "host" and "[host]:22" for port 22, else "[host]:port".
std::vector<std::string> candidate_names(std::string_view host, std::uint16_t port);

namespace refusal {
inline constexpr std::string_view unknown = "SSH_HOST_KEY_UNKNOWN";
inline constexpr std::string_view changed = "SSH_HOST_KEY_CHANGED";
inline constexpr std::string_view certificate = "SSH_HOST_CERTIFICATE_UNSUPPORTED";
}  // namespace refusal
AppError host_key_refusal(std::string_view code, std::string fingerprint);

// Locates and reads the known_hosts file: the configured one, which must
// exist, or ~/.ssh/known_hosts, which may be missing (nothing). Blocking.
std::expected<std::optional<std::string>, AppError> read_known_hosts(const std::optional<std::string>& configured);

// The decision once known_hosts has been read (empty when it is absent).
std::expected<void, AppError> check_host_key(const HostCheck& check, const PresentedKey& presented,
                                             std::string_view known_hosts);

}  // namespace sorvel::ssh
