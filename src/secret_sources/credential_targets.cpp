/*
 * Reduces a connection config to the values that decide which server a stored secret belongs to,
 * then compares two configs by them. Both builders pass hosts through the same normalisation and
 * read SSH settings through one helper, so a disabled tunnel counts as no tunnel in both. The
 * comparison relies on the structs' defaulted equality, so a member added to a target takes part
 * in it at once.
 */
#include "secret_sources/credential_targets.hpp"

#include "secret_sources/credential_identity.hpp"

namespace sorvel::secret_sources {
namespace {

const model::SshConfig* enabled_ssh(const model::ConnectionConfig& config) {
    return config.ssh && config.ssh->enabled ? &*config.ssh : nullptr;
}

}  // namespace

std::string normalized_host(std::string_view host) {
    std::string result(trim_unicode_space(host));
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string_view ssh_auth_name(model::SshAuthMethod method) {
    switch (method) {
        case model::SshAuthMethod::agent: return "agent";
        case model::SshAuthMethod::key: return "key";
        case model::SshAuthMethod::password: return "password";
    }
    return "agent";
}

DatabaseTarget database_target_for(const model::ConnectionConfig& config) {
    DatabaseTarget target{normalized_host(config.host), config.port, config.database, config.user, std::nullopt};
    // Holds no auth method or key, so changing only those alters the SSH target but leaves the
    // database target equal.
    if (const auto* ssh = enabled_ssh(config)) target.tunnel = TunnelTarget{normalized_host(ssh->host), ssh->port, ssh->user};
    return target;
}

std::optional<SshTarget> ssh_target_for(const model::ConnectionConfig& config) {
    const auto* ssh = enabled_ssh(config);
    if (!ssh) return std::nullopt;
    SshTarget target{normalized_host(ssh->host), ssh->port, ssh->user, std::string(ssh_auth_name(ssh->auth)),
                     std::nullopt};
    // A key path left over from another auth method is ignored, so editing it does not change the
    // target.
    if (ssh->auth == model::SshAuthMethod::key && ssh->private_key) target.key = ssh->private_key;
    return target;
}

bool tunnel_target_eq(const std::optional<TunnelTarget>& left, const std::optional<TunnelTarget>& right) {
    return left == right;
}

bool same_credential_target(const model::ConnectionConfig& left, const model::ConnectionConfig& right) {
    return database_target_for(left) == database_target_for(right) && ssh_target_for(left) == ssh_target_for(right);
}

}  // namespace sorvel::secret_sources
