#include "ssh/host_keys.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/text_rules.hpp"
#include "platform/base64.hpp"
#include "ssh/ssh_files.hpp"

namespace sorvel::ssh {
namespace {

constexpr std::string_view hashed_prefix = "|1|";
constexpr std::size_t hashed_name_bytes = 20;  // HMAC-SHA1
constexpr std::string_view default_known_hosts = "~/.ssh/known_hosts";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" any run of bytes, "?" one byte, ASCII letters without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> split_patterns(std::string_view field) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    while (start <= field.size()) {
        const auto comma = std::min(field.find(',', start), field.size());
        if (comma > start) patterns.emplace_back(field.substr(start, comma - start));
        start = comma + 1;
    }
    return patterns;
}

bool read_host_field(std::string_view field, KnownHost& entry) {
    if (!field.starts_with(hashed_prefix)) {
        entry.patterns = split_patterns(field);
        return true;
    }
    const auto rest = field.substr(hashed_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = platform::decode_base64(rest.substr(0, bar));
    auto hash = platform::decode_base64(rest.substr(bar + 1));
    if (!salt || !hash || hash->size() != hashed_name_bytes) return false;
    entry.hash_salt = std::move(*salt);
    entry.hash = std::move(*hash);
    return true;
}

std::optional<KnownHost> read_line(const std::vector<std::string_view>& words) {
    KnownHost entry;
    std::size_t at = 0;
    if (!words.empty() && words[0].starts_with('@')) {
        if (words[0] == "@cert-authority") entry.marker = KnownHostMarker::cert_authority;
        else if (words[0] == "@revoked") entry.marker = KnownHostMarker::revoked;
        else return std::nullopt;
        at = 1;
    }
    if (words.size() < at + 3) return std::nullopt;
    if (!read_host_field(words[at], entry)) return std::nullopt;
    const std::string type(words[at + 1]);
    const std::string blob(words[at + 2]);
    const auto expected_type = ssh_key_type_from_name(type.c_str());
    if (expected_type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), expected_type, &key) != SSH_OK || !key) return std::nullopt;
    entry.key.reset(key);
    if (ssh_key_type(key) != expected_type) return std::nullopt;
    return entry;
}

bool holds(const KnownHost& entry, const PresentedKey& presented) {
    return same_public_key(entry.key.get(), presented.key.get()) ||
           (presented.authority && same_public_key(entry.key.get(), presented.authority.get()));
}

}  // namespace

std::expected<std::optional<std::string>, AppError> read_known_hosts(const std::optional<std::string>& configured) {
    const bool optional = !configured.has_value();
    auto path = expand_ssh_path(configured ? *configured : std::string(default_known_hosts));
    if (!path) {
        if (optional) {
            return std::unexpected(app_error_from_message(
                "Cannot locate SSH known_hosts. Select a known_hosts file or an explicit host fingerprint."));
        }
        return std::unexpected(std::move(path.error()));
    }
    return read_ssh_file(*path, {.limit = known_hosts_limit, .label = known_hosts_label, .optional = optional});
}

HostCheck host_check_for(const model::SshConfig& config) {
    return HostCheck{std::string(text::trim(config.host)), config.port, config.known_hosts_path,
                     config.host_key_fingerprint};
}

std::vector<KnownHost> parse_known_hosts(std::string_view text) {
    std::vector<KnownHost> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto words = text::split_white_space(line);
        if (words.empty()) continue;
        if (auto entry = read_line(words)) entries.push_back(std::move(*entry));
    }
    return entries;
}

bool known_host_matches(const KnownHost& entry, std::string_view name) {
    if (entry.hash_salt) {
        std::string lowered(name);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_ascii);
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        HMAC(EVP_sha1(), entry.hash_salt->data(), static_cast<int>(entry.hash_salt->size()),
             reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest.data(), &length);
        return length == hashed_name_bytes && std::equal(entry.hash.begin(), entry.hash.end(), digest.begin(),
                                                         [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
    }
    bool matched = false;
    for (const auto& pattern : entry.patterns) {
        if (pattern.starts_with('!')) {
            if (wildcard_match(std::string_view(pattern).substr(1), name)) return false;
        } else if (wildcard_match(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

std::vector<std::string> candidate_names(std::string_view host, std::uint16_t port) {
    std::string bracketed = "[" + std::string(host) + "]:" + std::to_string(port);
    if (port == 22) return {std::string(host), std::move(bracketed)};
    return {std::move(bracketed)};
}

AppError host_key_refusal(std::string_view code, std::string fingerprint) {
    const char* message = code == refusal::unknown
                              ? "This SSH host key is unknown. Verify its SHA256 fingerprint before trusting it."
                              : "The SSH host key does not match the trusted key. The connection was rejected.";
    AppError error = app_error_from_message(message);
    error.code = std::string(code);
    error.detail = std::move(fingerprint);
    return error;
}

std::expected<void, AppError> check_host_key(const HostCheck& check, const PresentedKey& presented,
                                             std::string_view known_hosts) {
    const std::string fingerprint = sha256_fingerprint(presented.key.get());
    const auto names = candidate_names(check.host, check.port);
    std::vector<KnownHost> matching;
    for (auto& entry : parse_known_hosts(known_hosts)) {
        const bool hit = std::any_of(names.begin(), names.end(),
                                     [&](const std::string& name) { return known_host_matches(entry, name); });
        if (hit) matching.push_back(std::move(entry));
    }
    for (const auto& entry : matching) {
        if (entry.marker == KnownHostMarker::revoked && holds(entry, presented)) {
            return std::unexpected(host_key_refusal(refusal::changed, fingerprint));
        }
    }
    if (presented.authority) {
        AppError error = app_error_from_message(
            "SSH host certificates are not supported. Use a server with a verifiable plain host key.");
        error.code = std::string(refusal::certificate);
        return std::unexpected(std::move(error));
    }
    if (check.host_key_fingerprint && !check.host_key_fingerprint->empty()) {
        if (*check.host_key_fingerprint == fingerprint) return {};
        return std::unexpected(host_key_refusal(refusal::changed, fingerprint));
    }
    bool any_plain = false;
    for (const auto& entry : matching) {
        if (entry.marker != KnownHostMarker::none) continue;
        any_plain = true;
        if (same_public_key(entry.key.get(), presented.key.get())) return {};
    }
    return std::unexpected(host_key_refusal(any_plain ? refusal::changed : refusal::unknown, fingerprint));
}

}  // namespace sorvel::ssh
