#pragma once

// What a stored secret belongs to: the database and the SSH server of a data
// source. A secret is released only while the data source still aims at the
// target it was saved for.

#include <cstdint>
#include <optional>
#include <string>

#include "model/connection.hpp"

namespace sorvel::secret_sources {

struct TunnelTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    bool operator==(const TunnelTarget&) const = default;
};

struct DatabaseTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string user;
    std::optional<TunnelTarget> tunnel;
    bool operator==(const DatabaseTarget&) const = default;
};

struct SshTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string auth;  // "agent", "key" or "password"
    std::optional<std::string> key;
    bool operator==(const SshTarget&) const = default;
};

// Hosts are trimmed of Unicode white space and lower-cased in ASCII only;
// every other member is taken as configured.
std::string normalized_host(std::string_view host);

DatabaseTarget database_target_for(const model::ConnectionConfig& config);

// Nothing unless the config has SSH settings with `enabled` true.
std::optional<SshTarget> ssh_target_for(const model::ConnectionConfig& config);

bool tunnel_target_eq(const std::optional<TunnelTarget>& left, const std::optional<TunnelTarget>& right);

// Both configurations aim at the same database and the same SSH server (both
// without a tunnel counts as the same).
bool same_credential_target(const model::ConnectionConfig& left, const model::ConnectionConfig& right);

// "agent", "key", "password".
std::string_view ssh_auth_name(model::SshAuthMethod method);

}  // namespace sorvel::secret_sources
