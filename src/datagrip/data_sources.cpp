/*
 * Turns DataGrip's data-source XML into imported sources with PostgreSQL connection settings. The
 * parser collects the data-source elements, reads the SSH configurations once for all of them and
 * resolves each JDBC URL by stripping whitespace, rewriting it to a postgresql URL and splitting
 * that into host, port, database and query. The query parameters are laid over the element's
 * properties before the settings are derived. A PostgreSQL element that cannot be mapped becomes a
 * warning of the whole result, while doubts about a mapped one stay in its own warnings. At the
 * end, sources whose connection text fails the workspace check are removed.
 */
#include "datagrip/data_sources.hpp"

#include <cstdio>

#include "datagrip/ssh_import.hpp"
#include "datagrip/ssl_options.hpp"
#include "datagrip/url.hpp"
#include "common/utf8.hpp"
#include "workspace/connection_fields.hpp"

namespace sorvel::datagrip {
namespace {

constexpr std::string_view jdbc_prefix = "jdbc:postgresql:";
constexpr const char* non_postgresql = "Non-PostgreSQL data sources were skipped.";
constexpr const char* unsupported_url = "Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip.";
constexpr const char* no_host = "The PostgreSQL JDBC URL does not contain a usable host.";
constexpr const char* bad_percent = "Invalid percent encoding in the PostgreSQL JDBC URL.";
constexpr const char* database_not_utf8 = "The PostgreSQL database name must be UTF-8.";
// The leading "Blocking:" is more than wording: the credential transfer looks for it at the start
// of a warning and then refuses to copy passwords from that source.
constexpr const char* special_driver =
    "Blocking: This data source uses a specialized PostgreSQL driver. Sorvel uses a direct PostgreSQL connection and does not implement that driver's authentication or proxy behavior.";
constexpr const char* multiple_hosts =
    "Blocking: This JDBC URL has multiple PostgreSQL hosts. Sorvel supports one host; select the intended endpoint before connecting.";
constexpr const char* authority_credentials =
    "Blocking: JDBC URL authority credentials are unsupported. Supply the PostgreSQL username and password in the connection form.";
constexpr const char* no_user =
    "The username is not present in this export. Enter it before connecting, or import the project file with its dataSources.local.xml companion.";
constexpr const char* supplied_password =
    "A supplied password is included in this import. Sorvel saves credentials separately from connection settings.";
constexpr const char* placeholder_values =
    "Blocking: The host, port, database or user holds an unresolved ${…} placeholder. Enter the actual value before connecting.";
constexpr const char* read_only_value =
    "Blocking: The DataGrip read-only value is unsupported. Review the connection policy before connecting.";
constexpr const char* read_only_mode =
    "Blocking: The DataGrip read-only mode is unsupported. Review the connection policy before connecting.";

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which the caller must test
// before it does arithmetic with the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading slashes are dropped, then percent escapes are decoded: "/my%20db" becomes "my db". A
// plus sign stays a plus sign, unlike in a form-encoded query. An empty path gives an empty name,
// for which the mapping picks a default.
std::expected<std::string, std::string> decode_database(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Two characters must follow the percent sign. In "a%4" the sign is at 1 and the size is
        // 3, so 1 + 2 reaches the end and the escape is refused.
        if (i + 2 >= path.size()) return std::unexpected(std::string(bad_percent));
        const int high = hex_digit(path[i + 1]), low = hex_digit(path[i + 2]);
        if (high < 0 || low < 0) return std::unexpected(std::string(bad_percent));
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the decoded whole, since one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!text::is_utf8(out)) return std::unexpected(std::string(database_not_utf8));
    return out;
}

// Can switch the flag on but never off, so that one place saying true wins over others saying
// false, in whatever order they are read. An unknown value leaves the flag alone and adds a
// blocking warning.
void read_only_candidate(std::string_view value, bool& read_only, Warnings& warnings) {
    const auto lower = ascii_lower(value);
    if (lower == "1" || lower == "true") read_only = true;
    else if (lower != "0" && lower != "false") push_import_warning(warnings, read_only_value);
}

// "${NAME}" as run configurations and environment files write it.
bool has_placeholder(std::string_view value) {
    // The closing brace is looked for behind the opening pair, so "}${" does not count as a
    // placeholder while "${DB}" does.
    const auto open = value.find("${");
    return open != std::string_view::npos && value.find('}', open + 2) != std::string_view::npos;
}

// Needs only the element, so a source that could not be mapped can still be named in its warning.
std::string data_source_name(const XmlDocument& doc, XmlDocument::Id element) {
    if (auto name = doc.attribute(element, "name")) return std::string(*name);
    return "PostgreSQL";
}

// The reason a source was left out; the parser joins it with the source's name to make a warning.
struct Skipped {
    std::string sentence;
};

// Only a URL that cannot be resolved gives up the source. Other problems add a warning and the
// mapping goes on, so that the user gets an entry to complete.
std::expected<model::ImportedSource, Skipped> map_data_source(const XmlDocument& doc, XmlDocument::Id element,
                                                              const std::string& url_text,
                                                              const std::optional<std::string>& source_path,
                                                              const SshConfigMap& ssh_configs,
                                                              const std::optional<std::string>& home) {
    auto properties = read_datagrip_properties(doc, element);
    Warnings warnings;
    if (auto driver = xml_element_text(doc, element, "driver-ref"); driver && *driver != "postgresql") {
        push_import_warning(warnings, special_driver);
    }
    auto target = resolve_jdbc_url(url_text);
    if (!target) return std::unexpected(Skipped{target.error()});
    if (target->multiple_hosts) push_import_warning(warnings, multiple_hosts);
    // Must come before the lookups below, because a URL parameter replaces the property of the
    // same name: sslmode "disable" in the properties and "?sslmode=require" in the URL give
    // "require".
    for (auto& [name, value] : target->query) properties.insert_or_assign(name, value);
    if (target->authority_credentials) push_import_warning(warnings, authority_credentials);

    model::ConnectionConfig config;
    config.host = target->host;
    config.port = target->port;
    config.user = xml_element_text(doc, element, "user-name").value_or(property(properties, "user").value_or(""));
    if (auto password = xml_raw_text(doc, element, "password")) config.password = *password;
    else config.password = property(properties, "password").value_or("");
    config.database = target->database_path;
    // An empty database falls back to the user name, as PostgreSQL clients do: user "app" gives
    // database "app", and without a user it is "postgres".
    if (config.database.empty()) config.database = config.user.empty() ? "postgres" : config.user;
    // The port needs a flag of its own, since rewrite_jdbc_url has already cut the placeholder out
    // of the text and the port now reads as the default.
    if (target->placeholder_port || has_placeholder(config.host) || has_placeholder(config.database) || has_placeholder(config.user)) {
        push_import_warning(warnings, placeholder_values);
    }

    read_datagrip_ssl_config(doc, element, properties);
    config.ssl_root_cert = resolve_datagrip_path(property(properties, "sslrootcert"), source_path, warnings);
    config.tls = map_datagrip_sslmode(property(properties, "sslmode"), property(properties, "ssl"), warnings);
    check_unsupported_datagrip_settings(doc, element, properties, warnings);
    if (config.user.empty()) push_import_warning(warnings, no_user);
    if (!config.password.empty()) push_import_warning(warnings, supplied_password);

    bool read_only = false;
    if (auto attribute = doc.attribute(element, "read-only")) read_only_candidate(*attribute, read_only, warnings);
    if (auto child = xml_element_text(doc, element, "read-only")) read_only_candidate(*child, read_only, warnings);
    // Property names are compared in lower case, so "readOnly" and "Read-Only" are both found.
    for (const auto& [name, value] : properties) {
        const auto lower = ascii_lower(name);
        if (lower == "readonly" || lower == "read-only") read_only_candidate(value, read_only, warnings);
    }
    for (const auto& [name, value] : properties) {
        if (ascii_lower(name) != "readonlymode") continue;
        const auto mode = ascii_lower(value);
        if (mode != "always" && mode != "ignore" && mode != "transaction") push_import_warning(warnings, read_only_mode);
    }
    config.read_only = read_only;
    config.name = data_source_name(doc, element);
    if (auto schema = property(properties, "currentSchema"); schema && !schema->empty()) config.search_path = *schema;

    model::ImportedSource source;
    const auto uuid = doc.attribute(element, "uuid");
    if (uuid && !uuid->empty()) {
        source.id = "datagrip:" + std::string(*uuid);
    } else {
        // Without a uuid the id is a hash of where the source came from and what it connects to.
        // The same import yields the same id again, while a change to one of these fields yields
        // another; the password plays no part.
        std::string identity = source_path.value_or("clipboard");
        for (const std::string& part : {config.name, config.host, std::to_string(config.port), config.database, config.user}) {
            // The zero byte keeps neighbouring fields apart: name "ab" with host "c" must not hash
            // like name "a" with host "bc".
            identity += '\0';
            identity += part;
        }
        source.id = "datagrip:" + hex16(fnv1a64(identity));
    }
    // An empty uuid is kept as it is, although the id above fell back to the hash. The search for
    // the original later refuses it as no identity.
    if (uuid) source.source_id = std::string(*uuid);
    source.source_path = source_path;
    // Reads the password, so it has to stand before config is moved into the source.
    source.requires_password = config.password.empty();
    source.ssh_import_state = model::SshImportState::missing;
    source.config = std::move(config);
    source.warnings = std::move(warnings);
    import_datagrip_ssh_tunnel(source, doc, element, ssh_configs, home);
    return source;
}

}  // namespace

// Whitespace is removed everywhere and not just at the ends, so that a URL broken over several
// lines in the XML becomes one piece again.
std::string jdbc_url_text(std::string_view written) {
    std::string url;
    url.reserve(written.size());
    for (char c : written) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') url += c;
    }
    return url;
}

// Collects the uuids of the sources whose URL names no database, the ones for which the mapping
// has to choose a default. Elements without a uuid or with a URL that does not resolve are left
// out.
std::set<std::string> sources_without_database(const XmlDocument& doc) {
    std::set<std::string> found;
    for (XmlDocument::Id k = 0; k < doc.size(); ++k) {
        if (!doc.is_element(k, "data-source")) continue;
        const auto uuid = doc.attribute(k, "uuid");
        const auto written = xml_element_text(doc, k, "jdbc-url");
        if (!uuid || !written) continue;
        const auto url = jdbc_url_text(*written);
        if (!url.starts_with(jdbc_prefix)) continue;
        if (auto target = resolve_jdbc_url(url); target && target->database_path.empty()) found.emplace(*uuid);
    }
    return found;
}

std::string source_not_imported(std::string_view name, std::string_view reason) {
    return "The PostgreSQL data source \u201c" + std::string(name) + "\u201d could not be imported: " + std::string(reason);
}

// FNV-1a: the byte is mixed in first, then the product wraps modulo 2^64. Ids of sources without a
// uuid are built from this value, so a change to the constants or the order would give those
// sources new ids.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        // The cast prevents sign extension: where char is signed, a byte such as 0xE9 would
        // otherwise flip the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex16(std::uint64_t value) {
    // Sixteen digits and the terminating zero. The padding keeps the length fixed: 255 becomes
    // "00000000000000ff".
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Expects a URL that begins with jdbc_prefix and cuts off that many characters without looking at
// them; the callers in this file test the prefix beforehand.
RewrittenJdbcUrl rewrite_jdbc_url(std::string_view url) {
    RewrittenJdbcUrl result;
    const auto rest = url.substr(jdbc_prefix.size());
    auto& text = result.text;
    text = rest.starts_with("//") ? "postgresql:" + std::string(rest) : "postgresql://localhost/" + std::string(rest);
    const auto authority_start = std::string_view("postgresql://").size();
    const auto authority_end = text.find_first_of("/?#", authority_start);
    const auto authority = std::string_view(text).substr(authority_start, authority_end == std::string::npos
                                                                             ? std::string::npos
                                                                             : authority_end - authority_start);
    // A copy, because authority is a view into text, and text is replaced at the end.
    std::string kept(authority);
    if (const auto comma = authority.find(','); comma != std::string_view::npos) {
        result.multiple_hosts = true;
        // The first host stands for the list: "a:5433,b:5434" is read as "a:5433", and the flag
        // makes the mapping add a blocking warning.
        kept = std::string(authority.substr(0, comma));
    }
    // A "${…}" port is left out, so that the port is the default and the rest of the URL is still read.
    const auto host_start = kept.rfind('@') == std::string::npos ? 0 : kept.rfind('@') + 1;
    // The port colon is searched behind the user part and, for a bracketed IPv6 host, from the
    // closing bracket on, so that colons in a password or in the address are not taken for it.
    const auto bracket = kept.find(']', host_start);
    const auto colon = kept.find(':', bracket == std::string::npos ? host_start : bracket);
    if (colon != std::string::npos && has_placeholder(std::string_view(kept).substr(colon + 1))) {
        result.placeholder_port = true;
        kept.erase(colon);
    }
    if (result.multiple_hosts || result.placeholder_port) {
        text = "postgresql://" + kept + (authority_end == std::string::npos ? std::string() : text.substr(authority_end));
    }
    return result;
}

std::expected<JdbcTarget, std::string> resolve_jdbc_url(std::string_view url) {
    JdbcTarget target;
    auto [text, multiple, placeholder_port] = rewrite_jdbc_url(url);
    target.multiple_hosts = multiple;
    target.placeholder_port = placeholder_port;
    auto parsed = parse_postgresql_url(text);
    if (!parsed) return std::unexpected(std::string(unsupported_url));
    // Credentials in the authority are only noted here; the mapping warns about them and does not
    // use them.
    target.authority_credentials = !parsed->username.empty() || !parsed->password.empty();
    if (parsed->query) target.query = parse_form_urlencoded(*parsed->query);
    target.port = parsed->port.value_or(5432);
    std::string host = parsed->host;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
    // A URL without a host means localhost. A host that consisted of brackets alone is empty by
    // now as well, but it is refused on the next line.
    if (parsed->host.empty()) host = "localhost";
    if (host.empty()) return std::unexpected(std::string(no_host));
    target.host = std::move(host);
    auto database = decode_database(parsed->pathname);
    if (!database) return std::unexpected(database.error());
    target.database_path = std::move(*database);
    return target;
}

std::expected<DataGripImportResult, std::string> parse_datagrip_data_sources(std::string_view text,
                                                                             const std::optional<std::string>& source_path) {
    auto doc = parse_datagrip_xml(text);
    if (!doc) return std::unexpected(doc.error());
    std::vector<XmlDocument::Id> elements;
    for (XmlDocument::Id k = 0; k < doc->size(); ++k) {
        if (doc->is_element(k, "data-source")) elements.push_back(k);
    }
    // The limit counts every data-source element, including those for other databases that would
    // be skipped later.
    if (elements.size() > max_imported_sources) return std::unexpected(std::string(too_many_sources));
    auto ssh_configs = parse_datagrip_ssh_configs(text, source_path);
    if (!ssh_configs) return std::unexpected(ssh_configs.error());
    const auto home = import_home_directory();
    DataGripImportResult result;
    for (auto element : elements) {
        auto written = xml_element_text(*doc, element, "jdbc-url");
        // An element without a URL is passed over without a warning.
        if (!written) continue;
        const auto url = jdbc_url_text(*written);
        if (!url.starts_with(jdbc_prefix)) {
            push_import_warning(result.warnings, non_postgresql);
            continue;
        }
        auto source = map_data_source(*doc, element, url, source_path, *ssh_configs, home);
        if (!source) {
            push_import_warning(result.warnings, source_not_imported(data_source_name(*doc, element), source.error().sentence));
            continue;
        }
        result.sources.push_back(std::move(*source));
    }
    drop_unstorable_sources(result);
    return result;
}

void drop_unstorable_sources(DataGripImportResult& result) {
    // The predicate also records the warning, so each removed source is still named in the result
    // together with the reason.
    std::erase_if(result.sources, [&](const model::ImportedSource& source) {
        auto checked = workspace::check_connection_text(source.config);
        if (!checked) push_import_warning(result.warnings, source_not_imported(source.config.name, checked.error()));
        return !checked;
    });
}

}  // namespace sorvel::datagrip
