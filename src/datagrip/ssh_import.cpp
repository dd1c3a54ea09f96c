/*
 * Reads the SSH settings of DataGrip data sources and fills in what an OpenSSH configuration adds.
 * Standalone sshConfig elements are parsed into a map by id, and the tunnel of a data source then
 * uses an inline configuration, an entry of that map or the older tunnel elements. If the record
 * asks for it, the user's OpenSSH file is applied to it before it is copied into the source.
 * Settings that cannot be carried over do not stop the import but leave a warning. Some warnings
 * are later removed by their opening words, so those texts and the prefixes must agree.
 */
#include "datagrip/ssh_import.hpp"

#include <filesystem>

#include "common/utf8.hpp"
#include "platform/bounded_file.hpp"
#include "datagrip/ssl_options.hpp"

namespace sorvel::datagrip {
namespace {

using model::SshAuthMethod;

constexpr std::size_t openssh_config_limit = 1024 * 1024;
// Counts every line, including blank lines and comments.
constexpr std::size_t openssh_line_limit = 10'000;
// In bytes, for the pattern and the name alike. It bounds the table work in
// openssh_pattern_matches.
constexpr std::size_t pattern_limit = 512;

// Returned as an error that ends the parse, unlike the warning texts that follow.
constexpr const char* too_many_configs = "SSH configurations exceed the 1,000 profile import limit.";
constexpr const char* invalid_port = "Blocking: The imported SSH port is invalid. Enter a port before connecting.";
constexpr const char* unsupported_auth =
    "Blocking: The imported SSH authentication type is unsupported. Select a supported authentication method before connecting.";
// apply_openssh_config removes this warning by its opening words once the host and user are known;
// keep the two texts in step.
constexpr const char* missing_host_or_user =
    "Blocking: The imported SSH host or username is missing. Complete the SSH connection settings before connecting.";
// Also removed by its opening words, once the OpenSSH file supplies a key.
constexpr const char* missing_key = "Blocking: The imported SSH key path is missing. Select a private key before connecting.";
constexpr const char* overrides =
    "Blocking: Additional SSH proxy or connection overrides are present and are not applied. Review them before connecting.";
constexpr const char* supplied_secrets =
    "Supplied SSH passwords and passphrases are included in this import. Sorvel saves credentials separately from connection settings.";
constexpr const char* unresolved_config =
    "Blocking: The referenced DataGrip SSH configuration could not be resolved. Import the matching sshConfigs.xml with the data source or enter the SSH connection settings before connecting.";
constexpr const char* invalid_remote_port =
    "Blocking: The legacy SSH remote PostgreSQL port is invalid. Review the database endpoint before connecting.";
constexpr const char* unresolved_file =
    "Blocking: An SSH key or known-hosts path cannot be resolved. Select the file in the SSH connection settings.";
constexpr const char* openssh_no_home =
    "Blocking: Imported SSH OpenSSH configuration cannot be located. Review the SSH settings before connecting.";
constexpr const char* openssh_unreadable =
    "Blocking: Imported SSH OpenSSH configuration could not be read within the import limits. Review the SSH settings before connecting.";
constexpr const char* openssh_lines =
    "Blocking: Imported SSH OpenSSH configuration exceeds the line limit. Review the SSH settings before connecting.";
constexpr const char* openssh_quoting =
    "Blocking: Imported SSH OpenSSH configuration contains unsupported quoting. Review the SSH settings before connecting.";
constexpr const char* openssh_match =
    "Blocking: Imported SSH OpenSSH Match rules are unsupported. Review their connection overrides before connecting.";
constexpr const char* openssh_overrides =
    "Blocking: Imported SSH OpenSSH connection overrides are unsupported, including proxy, include, command, or authentication overrides. Review them before connecting.";
constexpr const char* openssh_multiple =
    "Blocking: Imported SSH OpenSSH settings contain multiple values that cannot be reproduced. Review them before connecting.";
constexpr const char* openssh_identities =
    "Blocking: Imported SSH OpenSSH has multiple identity files. Sorvel uses one private key; select the intended key before connecting.";
constexpr const char* openssh_port = "Blocking: Imported SSH OpenSSH port is invalid. Review the port before connecting.";
constexpr const char* openssh_paths =
    "Blocking: Imported SSH OpenSSH path variables cannot be resolved. Select the relevant file before connecting.";
constexpr const char* openssh_agent_off =
    "Blocking: Imported SSH OpenSSH disables the authentication agent. Select key or password authentication before connecting.";
constexpr const char* openssh_agent_vars =
    "Blocking: Imported SSH OpenSSH agent socket variables cannot be resolved. Select the agent socket before connecting.";
constexpr const char* openssh_host_vars =
    "Blocking: Imported SSH OpenSSH hostname variables cannot be resolved. Review the host before connecting.";

// The attribute, else the trimmed text of the child `name`, else of `alternative`; empty counts as none.
std::optional<std::string> attribute_or_element(const XmlDocument& doc, XmlDocument::Id element, std::string_view name,
                                                std::string_view alternative) {
    if (auto attribute = doc.attribute(element, name)) {
        // An attribute that is present but empty ends the search: the child elements are not
        // tried.
        if (attribute->empty()) return std::nullopt;
        return std::string(*attribute);
    }
    if (auto text = xml_element_text(doc, element, name)) return text;
    return xml_element_text(doc, element, alternative);
}

// Accepts 1 to 65535 with an optional leading plus sign: "+5432" gives 5432 and "0022" gives 22.
// Empty text, zero, spaces and other characters give none.
std::optional<std::uint16_t> parse_ssh_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so a long number cannot overflow: "70000" is refused at its
        // fifth digit.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Gives the child's text with its spaces kept, or an empty string when there is no such child. It
// is used for the credential reference, which keeps values as written.
std::string untrimmed_child_text(const XmlDocument& doc, XmlDocument::Id element, std::string_view name) {
    auto child = doc.child(element, name);
    if (!child) return {};
    return std::string(doc.element_text(*child).value_or(""));
}

void remove_prefixed(Warnings& warnings, std::string_view prefix) {
    std::erase_if(warnings, [&](const std::string& w) { return w.starts_with(prefix); });
}

// Replaces "%d" and then a leading "~/". With the home "/home/u", both "%d/.ssh/k" and "~/.ssh/k"
// become "/home/u/.ssh/k". Other percent variables stay in the text for the caller to detect.
std::string expand_home(std::string value, const std::string& home) {
    replace_all(value, "%d", home);
    if (value.starts_with("~/")) value = (std::filesystem::path(home) / value.substr(2)).string();
    return value;
}

// Values collected from the lines that apply to the host. A slot is filled once and not
// overwritten, following the OpenSSH rule that the first value obtained wins.
struct Gathered {
    std::optional<std::string> hostname, user, port, identityfile, userknownhostsfile, identityagent;
};

// Works in two passes: the whole file is read into the gathered slots first, and the record is
// changed after that. Host patterns are therefore tested against the host DataGrip gave, even if
// the file names another. For user, port, key and known hosts a value from DataGrip wins; the host
// name is replaced by the file's.
void apply_openssh_config(ImportedSshConfig& record, const std::optional<std::string>& home) {
    auto& warnings = record.warnings;
    if (!home) {
        push_import_warning(warnings, openssh_no_home);
        return;
    }
    const auto file = std::filesystem::path(*home) / ".ssh/config";
    std::error_code error;
    // A missing file is normal and leaves the record unchanged without a warning.
    if (!std::filesystem::exists(file, error) || error) return;
    auto bytes = platform::read_bounded_file(file, {.limit = openssh_config_limit, .follow_links = true});
    if (!bytes || !text::is_utf8(*bytes)) {
        push_import_warning(warnings, openssh_unreadable);
        return;
    }
    // A copy, because the record's host may be replaced below while "%h" and "%n" still stand for
    // this one.
    const std::string datagrip_host = record.ssh.host;
    Gathered gathered;
    // Lines before the first Host line apply to every host.
    bool applies = true;
    std::string_view text = *bytes;
    std::size_t line_number = 0;
    // The test on the line number lets an empty file go through the loop once.
    while (!text.empty() || line_number == 0) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Reading stops here, but the values gathered so far are still applied, with the warning
        // beside them.
        if (++line_number > openssh_line_limit) {
            push_import_warning(warnings, openssh_lines);
            break;
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto tokens = split_openssh_line(line);
        // An unreadable line is skipped with a warning, and the section it stands in goes on.
        if (!tokens) {
            push_import_warning(warnings, openssh_quoting);
        } else if (!tokens->empty()) {
            const auto keyword = ascii_lower(tokens->front());
            if (keyword == "match") {
                push_import_warning(warnings, openssh_match);
                // The conditions of a Match line are not evaluated, so its lines are skipped up to
                // the next Host line.
                applies = false;
            } else if (keyword == "host") {
                bool positive = false, negative = false;
                for (std::size_t k = 1; k < tokens->size(); ++k) {
                    const auto& pattern = (*tokens)[k];
                    if (pattern.starts_with("!")) {
                        if (openssh_pattern_matches(std::string_view(pattern).substr(1), datagrip_host)) negative = true;
                    } else if (openssh_pattern_matches(pattern, datagrip_host)) {
                        positive = true;
                    }
                }
                // One negated match rules the section out whatever the other patterns say. With
                // "Host db* !db2" the host "db1" gets the section and "db2" does not.
                applies = positive && !negative;
            } else if (applies && tokens->size() > 1) {
                const auto& first = (*tokens)[1];
                auto gather = [&](std::optional<std::string>& slot) {
                    // One value per keyword is supported. Further ones raise a warning and the
                    // first is used.
                    if (tokens->size() > 2) push_import_warning(warnings, openssh_multiple);
                    if (!slot) slot = first;
                };
                if (keyword == "identityfile") {
                    if (tokens->size() > 2) push_import_warning(warnings, openssh_multiple);
                    // Differing identity files matter only when DataGrip named no key itself,
                    // since its own key is used otherwise. Repeating the same file is not
                    // reported.
                    if (!record.ssh.private_key && gathered.identityfile && *gathered.identityfile != first) {
                        push_import_warning(warnings, openssh_identities);
                    }
                    if (!gathered.identityfile) gathered.identityfile = first;
                } else if (keyword == "hostname") gather(gathered.hostname);
                else if (keyword == "user") gather(gathered.user);
                else if (keyword == "port") gather(gathered.port);
                else if (keyword == "userknownhostsfile") gather(gathered.userknownhostsfile);
                else if (keyword == "identityagent") gather(gathered.identityagent);
                else if (keyword == "loglevel" || keyword == "compression" || keyword == "tcpkeepalive" ||
                         keyword == "serveraliveinterval" || keyword == "serveralivecountmax" ||
                         keyword == "controlmaster" || keyword == "controlpath" || keyword == "controlpersist" ||
                         keyword == "addkeystoagent") {
                } else if (keyword == "identitiesonly" && (first == "no" || record.ssh.auth == SshAuthMethod::key)) {
                } else {
                    // Any other keyword may change how the connection is made, so it is reported
                    // instead of being silently ignored. A harmless keyword has to be added to the
                    // list above to stay quiet.
                    push_import_warning(warnings, openssh_overrides);
                }
            }
        }
        if (newline == std::string_view::npos) break;
    }

    // Both variables stand for the host DataGrip gave: "%h.lan" with the host "db" becomes
    // "db.lan". A percent sign that remains is reported at the end.
    if (gathered.hostname) {
        std::string host = *gathered.hostname;
        replace_all(host, "%h", datagrip_host);
        replace_all(host, "%n", datagrip_host);
        record.ssh.host = host;
    }
    if (gathered.user && record.ssh.user.empty()) record.ssh.user = *gathered.user;
    // port_given is also set when DataGrip's port text was invalid, so the file's port is used
    // only when DataGrip named none.
    if (gathered.port && !record.port_given) {
        if (auto port = parse_ssh_port(*gathered.port)) record.ssh.port = *port;
        else push_import_warning(warnings, openssh_port);
    }
    // Fills a field only if DataGrip left it open. A path that is relative or still holds a
    // percent variable is stored all the same, together with a blocking warning.
    auto path_value = [&](const std::optional<std::string>& value, std::optional<std::string>& field) {
        if (!value || field) return;
        auto result = expand_home(*value, *home);
        if (result.empty() || result.find('%') != std::string::npos || !result.starts_with("/")) {
            push_import_warning(warnings, openssh_paths);
        }
        field = result;
    };
    path_value(gathered.identityfile, record.ssh.private_key);
    path_value(gathered.userknownhostsfile, record.ssh.known_hosts_path);
    // The agent socket matters only for agent authentication. Unlike the paths above, the file's
    // value replaces a socket path that came from DataGrip.
    if (gathered.identityagent && record.ssh.auth == SshAuthMethod::agent) {
        const auto& value = *gathered.identityagent;
        if (value == "none") {
            push_import_warning(warnings, openssh_agent_off);
        } else if (value == "SSH_AUTH_SOCK" || value == "${SSH_AUTH_SOCK}") {
            // Both spellings name the environment variable, so no fixed socket path is kept in the
            // record.
            record.ssh.agent_socket_path.reset();
        } else {
            auto result = expand_home(value, *home);
            // A dollar sign is refused here as well, because environment variables other than the
            // one above are not expanded. The previous socket path then stays in place.
            if (result.empty() || result.find_first_of("%$") != std::string::npos || !result.starts_with("/")) {
                push_import_warning(warnings, openssh_agent_vars);
            } else {
                record.ssh.agent_socket_path = result;
            }
        }
    }
    // These warnings were raised before the file was read and are outdated if it supplied the
    // missing values.
    if (!record.ssh.host.empty() && !record.ssh.user.empty()) remove_prefixed(warnings, "Blocking: The imported SSH host or username");
    if (record.ssh.private_key) remove_prefixed(warnings, "Blocking: The imported SSH key path is missing");
    if (record.ssh.host.find('%') != std::string::npos) push_import_warning(warnings, openssh_host_vars);
}

}  // namespace

// An id found in both maps takes the newer configuration; other entries of the first map stay.
void join_ssh_configs(SshConfigMap& into, SshConfigMap newer) {
    for (auto& [id, config] : newer) into.insert_or_assign(id, std::move(config));
}

// Splits a line into words with quotes and backslashes resolved. An open quote or a backslash at
// the end gives none, while a blank line or a comment gives an empty list. An empty quoted word is
// not kept as a token.
std::optional<std::vector<std::string>> split_openssh_line(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    char quote = 0;
    bool collected_since = false;  // something was collected since the last finished token
    auto finish = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t at = 0; at < line.size();) {
        auto sequence = text::decode_utf8_at(line, at);
        // A byte that is not valid UTF-8 counts as one unknown character but is copied unchanged,
        // so the loop always moves forward.
        const char32_t c = sequence ? sequence->value : 0xFFFD;
        const std::size_t length = sequence ? sequence->length : 1;
        const auto raw = line.substr(at, length);
        at += length;
        // Tested before the quotes, so a backslash also works inside them: the character after it
        // is taken literally, even a quote, a space or "#".
        if (c == U'\\') {
            if (at >= line.size()) return std::nullopt;
            auto next = text::decode_utf8_at(line, at);
            const std::size_t next_length = next ? next->length : 1;
            current += line.substr(at, next_length);
            collected_since = true;
            at += next_length;
            continue;
        }
        if (quote) {
            if (c == static_cast<char32_t>(quote)) quote = 0;
            else current += raw;
            continue;
        }
        if (c == U'"' || c == U'\'') {
            quote = static_cast<char>(c);
            collected_since = true;
            continue;
        }
        // Outside quotes a "#" ends the line even within a word: "22#x" gives "22".
        if (c == U'#') break;
        if ((c >= 9 && c <= 13) || c == U' ' || text::is_white_space(c)) {
            if (!current.empty()) collected_since = false;
            finish();
            continue;
        }
        // One equals sign may separate the keyword from its value, so "Port=22" and "Port = 22"
        // both give "Port" and "22". Later ones are ordinary text: "SetEnv A=b" keeps "A=b" as one
        // word.
        if (c == U'=') {
            if (tokens.empty()) {
                if (!current.empty()) collected_since = false;
                finish();
                continue;
            }
            // Skips the sign after a space. Once part of the value has been collected, even an
            // empty pair of quotes, the sign belongs to the value.
            if (tokens.size() == 1 && current.empty() && !collected_since) continue;
        }
        current += raw;
        collected_since = true;
    }
    if (quote) return std::nullopt;
    finish();
    return tokens;
}

// Matches "*" and "?" without regard to ASCII case, one pattern character at a time and without
// backtracking. For "db*" and "db1" the true positions go from 0 to 1, then 2, and the star
// spreads them to 2 and 3; position 3 is the end of the name, so it matches. Text over the limit
// does not match.
bool openssh_pattern_matches(std::string_view pattern_text, std::string_view name_text) {
    if (pattern_text.size() > pattern_limit || name_text.size() > pattern_limit) return false;
    const auto pattern = ascii_lower(pattern_text);
    const auto name = ascii_lower(name_text);
    // row[j]: the pattern so far matches the first j bytes of the name.
    std::vector<bool> row(name.size() + 1, false);
    row[0] = true;
    for (char p : pattern) {
        std::vector<bool> next(name.size() + 1, false);
        if (p == '*') {
            bool any = false;
            for (std::size_t j = 0; j <= name.size(); ++j) {
                // A star may take any number of bytes, none included, so once a position matches
                // all later ones do too.
                any = any || row[j];
                next[j] = any;
            }
        } else {
            // Position 0 stays false, since a letter or "?" must use up one byte of the name.
            for (std::size_t j = 1; j <= name.size(); ++j) next[j] = row[j - 1] && (p == '?' || name[j - 1] == p);
        }
        row = std::move(next);
    }
    return row[name.size()];
}

// Decides by the opening words alone. Rewording the start of a message listed here also needs a
// change to its prefix, or an old warning will survive the next import of the tunnel.
bool is_ssh_import_warning(std::string_view warning) {
    for (std::string_view prefix : {"Blocking: The referenced DataGrip SSH configuration", "Blocking: Imported SSH",
                                    "Blocking: The imported SSH", "Blocking: An SSH key", "Blocking: Additional SSH",
                                    "SSH host verification"}) {
        if (warning.starts_with(prefix)) return true;
    }
    return false;
}

// Expands home and project variables in a path. An empty value gives none. A path that still holds
// a dollar sign or is not absolute is returned with a warning, so the user can see what was
// imported. Without a home directory "~/key" stays as it is and is reported in this way.
std::optional<std::string> resolve_datagrip_file_path(const std::optional<std::string>& value,
                                                      const std::optional<std::string>& source_path, Warnings& warnings) {
    if (!value || value->empty()) return std::nullopt;
    std::string result = *value;
    if (auto home = import_home_directory()) {
        replace_all(result, "$USER_HOME$", *home);
        if (result.starts_with("~/")) result = (std::filesystem::path(*home) / result.substr(2)).string();
    }
    // A source inside an archive has no project folder on disk, so project variables in its paths
    // remain and raise the warning.
    if (source_path && !source_path->ends_with(".zip")) {
        if (auto project = project_folder_of(*source_path)) {
            replace_all(result, "$PROJECT_DIR$", *project);
            replace_all(result, "$ProjectFileDir$", *project);
        }
    }
    if (result.find('$') != std::string::npos || !result.starts_with("/")) push_import_warning(warnings, unresolved_file);
    return result;
}

// Reads one configuration element into a record, trying the newer name of each setting and then
// the older one. Gaps and unsupported values become warnings, so a record is returned in every
// case. older_form affects only the authentication type assumed when none is written.
ImportedSshConfig import_datagrip_ssh_config(const XmlDocument& doc, XmlDocument::Id element,
                                             const std::optional<std::string>& source_path, bool older_form) {
    ImportedSshConfig record;
    auto& ssh = record.ssh;
    auto& warnings = record.warnings;
    ssh.enabled = true;
    ssh.host = attribute_or_element(doc, element, "host", "proxy-host").value_or("");
    ssh.user = attribute_or_element(doc, element, "username", "user").value_or("");
    const auto port_text = attribute_or_element(doc, element, "port", "proxy-port");
    // The standard SSH port, kept when no port is given and also when the given one is invalid,
    // then with a warning.
    ssh.port = 22;
    if (port_text) {
        if (auto port = parse_ssh_port(*port_text)) ssh.port = *port;
        else push_import_warning(warnings, invalid_port);
    }
    std::string default_type = "KEY_PAIR";
    // The older tunnel elements mean a password unless use-password is exactly "false"; a missing
    // element therefore gives "PASSWORD". An explicit type still overrides this.
    if (older_form) {
        auto use_password = doc.child(element, "use-password");
        const bool key = use_password && trimmed(doc.element_text(*use_password).value_or("")) == "false";
        default_type = key ? "KEY_PAIR" : "PASSWORD";
    }
    std::string type = attribute_or_element(doc, element, "authType", "auth-type").value_or(default_type);
    for (auto& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    bool key_required = false;
    if (type == "KEY" || type == "KEY_PAIR") {
        ssh.auth = SshAuthMethod::key;
        key_required = true;
    } else if (type == "PASSWORD") {
        ssh.auth = SshAuthMethod::password;
    } else {
        // Types other than key and password fall back to the agent and have the OpenSSH file read.
        // An unknown type is treated in the same way but is also reported.
        ssh.auth = SshAuthMethod::agent;
        record.use_openssh_config = true;
        if (type != "AGENT" && type != "OPEN_SSH") push_import_warning(warnings, unsupported_auth);
    }
    ssh.private_key = resolve_datagrip_file_path(attribute_or_element(doc, element, "keyPath", "key-file"), source_path, warnings);
    ssh.known_hosts_path =
        resolve_datagrip_file_path(attribute_or_element(doc, element, "knownHostsPath", "known-hosts-file"), source_path, warnings);
    ssh.host_key_fingerprint = attribute_or_element(doc, element, "hostKeyFingerprint", "host-key-fingerprint");
    // An attribute wins even when it is empty. Secrets have a single name each, so no alternative
    // is tried.
    auto secret = [&](std::string_view name) {
        if (auto attribute = doc.attribute(element, name)) return std::string(*attribute);
        return xml_raw_text(doc, element, name).value_or("");
    };
    ssh.password = secret("password");
    ssh.passphrase = secret("passphrase");
    if (ssh.host.empty() || ssh.user.empty()) push_import_warning(warnings, missing_host_or_user);
    // This may be raised too early: if the OpenSSH file is applied later and names a key, the
    // warning is taken back.
    if (key_required && !ssh.private_key) push_import_warning(warnings, missing_key);
    if (attribute_or_element(doc, element, "useOpenSSHConfig", "use-openssh-config") == "true") record.use_openssh_config = true;
    bool override_found = false;
    // The range covers the element and everything nested in it. An option named "customName" is
    // harmless; one with any other name counts as an override.
    for (auto k = element; k < doc.node(element).end && !override_found; ++k) {
        if (!doc.is_element(k, "option")) continue;
        auto name = doc.attribute(k, "name");
        if (name && *name != "customName") override_found = true;
    }
    for (auto k = element; k < doc.node(element).end && !override_found; ++k) {
        if (doc.is_element(k, "connectionConfigPatch") || doc.is_element(k, "proxy")) override_found = true;
    }
    if (override_found) push_import_warning(warnings, overrides);
    if (!ssh.password.empty() || !ssh.passphrase.empty()) push_import_warning(warnings, supplied_secrets);
    // The reference keeps id, host and port as the file writes them, without trimming, the default
    // port or later OpenSSH changes. An absent port therefore stays empty here although the
    // settings above say 22.
    if (auto id = doc.attribute(element, "id"); id && !id->empty()) {
        model::SshCredentialReference reference;
        reference.id = std::string(*id);
        if (auto host = doc.attribute(element, "host")) reference.host = std::string(*host);
        else reference.host = untrimmed_child_text(doc, element, "host");
        if (auto port = doc.attribute(element, "port")) reference.port = std::string(*port);
        else reference.port = untrimmed_child_text(doc, element, "port");
        record.reference = std::move(reference);
    }
    ssh.agent_socket_path =
        resolve_datagrip_file_path(attribute_or_element(doc, element, "agentSocketPath", "agent-socket-path"), source_path, warnings);
    // Records that a port was written, valid or not; apply_openssh_config relies on this.
    record.port_given = port_text.has_value();
    return record;
}

// Collects the sshConfig elements at any depth that have an id. If an id occurs twice, the later
// element replaces the earlier one.
std::expected<SshConfigMap, std::string> parse_datagrip_ssh_configs(std::string_view text,
                                                                    const std::optional<std::string>& source_path) {
    auto doc = parse_datagrip_xml(text);
    if (!doc) return std::unexpected(doc.error());
    SshConfigMap configs;
    for (XmlDocument::Id k = 0; k < doc->size(); ++k) {
        if (!doc->is_element(k, "sshConfig")) continue;
        auto id = doc->attribute(k, "id");
        if (!id) continue;
        // Tested before the insertion, so once the map is full one more element with an id fails
        // the whole parse, even if it repeats a known id.
        if (configs.size() >= max_ssh_configs) return std::unexpected(std::string(too_many_configs));
        configs.insert_or_assign(std::string(*id), import_datagrip_ssh_config(*doc, k, source_path, false));
    }
    return configs;
}

// Applies the tunnel of one data source to its record. Without a tunnel element the source stays
// untouched. Otherwise the earlier SSH state is replaced and ends as disabled, unresolved or
// configured.
void import_datagrip_ssh_tunnel(model::ImportedSource& source, const XmlDocument& doc, XmlDocument::Id data_source,
                                const SshConfigMap& configs, const std::optional<std::string>& home) {
    std::optional<XmlDocument::Id> element;
    for (auto c : doc.node(data_source).children) {
        if (doc.is_element(c, "ssh-tunnel") || doc.is_element(c, "ssh-properties")) {
            element = c;
            break;
        }
    }
    if (!element) return;
    // Removes warnings of an earlier pass, so applying the tunnel again with more configurations
    // does not leave outdated ones behind.
    std::erase_if(source.warnings, [](const std::string& w) { return is_ssh_import_warning(w); });
    std::string enabled;
    if (auto attribute = doc.attribute(*element, "enabled")) enabled = std::string(*attribute);
    else if (auto child = doc.child(*element, "enabled")) enabled = trimmed(doc.element_text(*child).value_or(""));
    auto clear = [&](model::SshImportState state) {
        source.config.ssh.reset();
        source.ssh_credential_reference.reset();
        source.ssh_import_state = state;
    };
    // A missing or empty value counts as disabled, and so does other spelling such as "TRUE".
    if (enabled != "1" && enabled != "true") {
        clear(model::SshImportState::disabled);
        return;
    }
    auto unresolved = [&] {
        clear(model::SshImportState::unresolved);
        push_import_warning(source.warnings, unresolved_config);
    };
    std::optional<ImportedSshConfig> record;
    // The nearest definition wins: an inline configuration first, then a reference by id, then the
    // older elements of the tunnel itself.
    if (auto inline_config = doc.child(*element, "sshConfig")) {
        record = import_datagrip_ssh_config(doc, *inline_config, source.source_path, false);
    } else {
        std::optional<std::string> id = xml_element_text(doc, *element, "ssh-config-id");
        if (!id) {
            if (auto attribute = doc.attribute(*element, "ssh-config-id")) id = std::string(*attribute);
        }
        if (id) {
            auto found = configs.find(*id);
            // An unknown id does not fall back to the older elements; the tunnel is marked
            // unresolved with a blocking warning.
            if (found == configs.end()) return unresolved();
            // A copy, so applying the OpenSSH file below leaves the shared map entry unchanged for
            // other data sources.
            record = found->second;
        } else {
            // The older form needs at least a host to count as a configuration.
            if (!xml_element_text(doc, *element, "proxy-host") && !doc.attribute(*element, "host")) return unresolved();
            record = import_datagrip_ssh_config(doc, *element, source.source_path, true);
        }
    }
    // Has to come before the copies below, because it changes both the settings and the warnings
    // of the record.
    if (record->use_openssh_config) apply_openssh_config(*record, home);
    source.config.ssh = record->ssh;
    source.ssh_credential_reference = record->reference;
    source.ssh_import_state = model::SshImportState::configured;
    for (const auto& warning : record->warnings) push_import_warning(source.warnings, warning);
    // The remote host and port replace the database endpoint of the source. An invalid port leaves
    // the previous one in place and adds a warning.
    if (auto remote_host = xml_element_text(doc, *element, "remote-host")) source.config.host = *remote_host;
    if (auto remote_port = xml_element_text(doc, *element, "remote-port")) {
        if (auto port = parse_ssh_port(*remote_port)) source.config.port = *port;
        else push_import_warning(source.warnings, invalid_remote_port);
    }
}

}  // namespace sorvel::datagrip
