/*
 * Turns away a connection config that cannot work before anything is opened. The three names and
 * the port are checked first, then the host is compared with the domains of known providers. The
 * first rule that fails decides the message, and a host that belongs to none of these domains
 * passes.
 */
#include "postgres/connection_target.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace sorvel::postgres {
namespace {

// Hosted providers whose pooled endpoints cannot keep a session.
constexpr std::array<std::string_view, 2> supabase_domains{"supabase.co", "pooler.supabase.com"};
constexpr std::uint16_t supabase_transaction_pool_port = 6543;
constexpr std::string_view neon_domain = "neon.tech";
constexpr std::string_view neon_pooler_suffix = "-pooler";
constexpr std::string_view railway_private_domain = "railway.internal";

// Matches the domain itself or a name below it, on a label boundary: "db.neon.tech" is in
// "neon.tech", but "myneon.tech" is not, because the character before the suffix is 'y' and not a
// dot. The size comparison comes first so that the index cannot wrap below zero.
bool in_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// A NUL inside the value would end it early wherever it is passed on as a C string, which is how
// libpq takes its text.
bool usable_name(std::string_view value) {
    return !trim_text(value).empty() && value.find('\0') == std::string_view::npos;
}

}  // namespace

std::string trim_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::expected<void, AppError> validate_connection_target(const model::ConnectionConfig& config) {
    const std::pair<std::string_view, const std::string*> names[] = {
        {"host", &config.host}, {"database", &config.database}, {"user", &config.user}};
    for (const auto& [label, value] : names) {
        if (!usable_name(*value)) {
            return std::unexpected(app_error_from_message("Enter a valid " + std::string(label) + "."));
        }
    }
    if (config.port == 0) return std::unexpected(app_error_from_message("Port must be an integer between 1 and 65535."));

    // The domain constants are lower case, so the comparison needs a trimmed, lowercased copy; the
    // config itself stays as the user typed it.
    std::string host = trim_text(config.host);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool supabase = std::any_of(supabase_domains.begin(), supabase_domains.end(),
                                      [&](std::string_view domain) { return in_domain(host, domain); });
    // Both conditions are needed: the same Supabase host on port 5432 passes.
    if (supabase && config.port == supabase_transaction_pool_port) {
        return std::unexpected(app_error_from_message(
            "Use the Supabase Direct connection or Session pooler URI on port 5432. Transaction pooling does not "
            "preserve Sorvel's database session."));
    }
    if (in_domain(host, neon_domain)) {
        // Only the first label tells a pooled endpoint: "ep-a-pooler.eu.neon.tech" gives
        // "ep-a-pooler" and is refused, while "ep-a.eu.neon.tech" passes.
        const std::string_view first_label = std::string_view(host).substr(0, host.find('.'));
        if (first_label.ends_with(neon_pooler_suffix)) {
            return std::unexpected(app_error_from_message(
                "In Neon → Connect, turn Connection pooling off and copy the direct connection string. Sorvel needs a "
                "persistent database session."));
        }
    }
    // With an enabled SSH tunnel the private name is let through, since it need not be reachable
    // from this computer then.
    const bool tunnelled = config.ssh && config.ssh->enabled;
    if (in_domain(host, railway_private_domain) && !tunnelled) {
        return std::unexpected(app_error_from_message(
            "Use Railway's DATABASE_PUBLIC_URL to connect from this computer. The private address is only reachable "
            "inside Railway."));
    }
    return {};
}

}  // namespace sorvel::postgres
