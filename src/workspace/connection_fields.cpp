/*
 * Judges the texts and ports of a connection and answers with a sentence for the first problem
 * found. check_connection_text looks at length and control characters alone, while
 * check_connection_fields adds the required fields, the ports and the name. Both go through the
 * same helpers, so a text accepted by one is not refused by the other for its length or
 * characters.
 */
#include "workspace/connection_fields.hpp"

#include <string_view>

#include "common/text_rules.hpp"

namespace sorvel::workspace {
namespace {

using Checked = std::expected<void, std::string>;

// The sentences spell the limit out as text, so changing the constant stops the build until they
// are changed too.
static_assert(max_connection_field_bytes == 512, "the sentences below quote the limit");

// Bytes are counted, not characters: 300 letters of two bytes each make 600 and are refused.
bool usable_text(std::string_view value) {
    return value.size() <= max_connection_field_bytes && !text::has_control_character(value);
}

Checked refuse(const char* sentence) { return std::unexpected(std::string(sentence)); }

Checked check_target_text(const model::ConnectionConfig& config) {
    if (!usable_text(config.host)) return refuse("Enter a host of at most 512 bytes without control characters.");
    if (!usable_text(config.database)) return refuse("Enter a database of at most 512 bytes without control characters.");
    if (!usable_text(config.user)) return refuse("Enter a user of at most 512 bytes without control characters.");
    return {};
}

Checked check_ssh_text(const model::SshConfig& ssh) {
    if (!usable_text(ssh.host)) return refuse("Enter an SSH host of at most 512 bytes without control characters.");
    if (!usable_text(ssh.user)) return refuse("Enter an SSH username of at most 512 bytes without control characters.");
    return {};
}

}  // namespace

Checked check_connection_text(const model::ConnectionConfig& config) {
    if (auto checked = check_target_text(config); !checked) return checked;
    // The enabled flag is not consulted, so the texts of a switched-off tunnel must pass as well.
    if (config.ssh) return check_ssh_text(*config.ssh);
    return {};
}

// In the dialog's order, so both name the same first problem.
Checked check_connection_fields(const model::ConnectionConfig& config) {
    if (text::is_blank(config.host) || text::is_blank(config.database) || text::is_blank(config.user)) {
        return refuse(enter_target);
    }
    if (auto checked = check_target_text(config); !checked) return checked;
    // Only a name being saved: one stored by an earlier version must not keep the workspace from loading.
    if (!usable_text(config.name)) return refuse("Enter a name of at most 512 bytes without control characters.");
    if (config.port == 0) return refuse(enter_port);
    if (!config.ssh) return {};
    // A disabled tunnel may keep port 0 and blank fields; only its length and characters are
    // checked, below.
    if (config.ssh->enabled) {
        if (config.ssh->port == 0) return refuse(enter_ssh_port);
        if (text::is_blank(config.ssh->host) || text::is_blank(config.ssh->user)) return refuse(enter_ssh_target);
    }
    return check_ssh_text(*config.ssh);
}

}  // namespace sorvel::workspace
