/*
 * Turns a data source's SSL settings into a TLS mode and a CA path, and turns settings that have
 * no equivalent here into warnings. The functions meet in a shared property map: the ssl-config
 * element is folded into it under the driver's own keys, so that step has to run before sslmode
 * and sslrootcert are looked up. Mapping the mode and resolving the path then work on plain
 * optional strings. The final check walks both the XML and the map, because an unsupported option
 * can appear in either. Problems are appended to the caller's warnings and processing carries on,
 * so one import can report several of them.
 */
#include "datagrip/ssl_options.hpp"

#include <cstdlib>
#include <filesystem>

#include "common/utf8.hpp"

namespace sorvel::datagrip {
namespace {

constexpr const char* unresolved_ca_path =
    "Blocking: The CA certificate path uses an unresolved DataGrip path variable. Select the CA certificate file before connecting.";
constexpr const char* allow_mode =
    "Blocking: DataGrip allows plaintext first with TLS fallback. Sorvel cannot reproduce this mode; review the TLS setting before connecting.";
constexpr const char* unknown_mode =
    "Blocking: This DataGrip SSL mode is unsupported. Review the TLS setting before connecting.";
constexpr const char* proxy_warning =
    "Blocking: This data source uses an unsupported proxy. Configure a direct PostgreSQL or SSH endpoint before connecting.";
constexpr const char* custom_ssl_warning =
    "Blocking: Custom certificate, client key, or SSL verification settings are present. Sorvel uses the system certificate store and cannot reproduce these settings.";
constexpr const char* driver_options_warning =
    "Blocking: Additional JDBC driver options are present and are not applied by Sorvel. Review the original data source's Advanced settings before connecting.";
constexpr const char* trust_store_warning =
    "Blocking: Custom client key or IDE/Java trust store settings are present. Sorvel cannot reproduce these settings.";
constexpr const char* scripts_warning =
    "Blocking: DataGrip connection initialization scripts are present and will not run in Sorvel. Review those scripts before connecting.";
constexpr const char* auth_provider_warning =
    "Blocking: This data source uses a specialized authentication provider. Sorvel supports a directly supplied PostgreSQL username and password.";
constexpr const char* domain_auth_warning = "Blocking: Domain authentication is present and is not supported by Sorvel.";
constexpr const char* session_templates_warning =
    "Blocking: DataGrip session templates are present and are not applied by Sorvel. Review their URL and read-only overrides before connecting.";

constexpr const char* kubernetes_warning =
    "Blocking: DataGrip reaches this data source through a Kubernetes port forward. Sorvel connects to the host and port directly; review them before connecting.";

// Entries the IDE writes into every data source for itself (since its 2023.3
// builds: Kubernetes forwarding, introspection flags); no PostgreSQL driver
// reads them, so they are not driver options.
constexpr std::string_view ide_property_prefix = "com.intellij.";
// Compared with a lowercased property name, so both this and the prefix above must stay lowercase.
// It also has to begin with that prefix, since it is tested only inside the prefix branch.
constexpr std::string_view kubernetes_forwarding = "com.intellij.clouds.kubernetes.db.enabled";

}  // namespace

std::optional<std::string> import_home_directory() {
    if (const char* home = std::getenv("HOME")) return text::utf8_lossy(home);
    if (const char* profile = std::getenv("USERPROFILE")) return text::utf8_lossy(profile);
    return std::nullopt;
}

// Works on the path text alone and never touches the disk: "/work/app/.idea/dataSources.xml" gives
// "/work/app". A file directly inside a relative ".idea" has an empty grandparent and yields none.
std::optional<std::string> project_folder_of(const std::string& source_path) {
    const std::filesystem::path idea = std::filesystem::path(source_path).parent_path();
    if (idea.filename() != ".idea") return std::nullopt;
    const auto project = idea.parent_path();
    if (project.empty() || project == idea) return std::nullopt;
    return project.string();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty()) return;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skips the inserted text, so a replacement that itself contains the pattern is not
        // expanded again.
        at += to.size();
    }
}

std::optional<std::string> property(const DataGripProperties& properties, const std::string& name) {
    auto found = properties.find(name);
    if (found == properties.end()) return std::nullopt;
    return found->second;
}

// An enabled ssl-config overrides sslmode and sslrootcert values already in the map; a disabled or
// absent one leaves them untouched.
void read_datagrip_ssl_config(const XmlDocument& doc, XmlDocument::Id data_source, DataGripProperties& properties) {
    auto config = doc.child(data_source, "ssl-config");
    if (!config) return;
    if (xml_element_text(doc, *config, "enabled") != "true") return;
    // A missing mode becomes VERIFY_CA, which map_datagrip_sslmode normalises to "verify-ca", so
    // an enabled config without a mode still checks the certificate chain.
    properties.insert_or_assign("sslmode", xml_element_text(doc, *config, "mode").value_or("VERIFY_CA"));
    if (auto ca = xml_element_text(doc, *config, "ca-cert")) properties.insert_or_assign("sslrootcert", *ca);
}

// Expands the path variables that can be worked out here. With home "/home/u",
// "$USER_HOME$/ca.pem" becomes "/home/u/ca.pem". A missing or empty value gives none without a
// warning.
std::optional<std::string> resolve_datagrip_path(const std::optional<std::string>& value,
                                                 const std::optional<std::string>& source_path, Warnings& warnings) {
    if (!value || value->empty()) return std::nullopt;
    std::string result = *value;
    if (auto home = import_home_directory()) replace_all(result, "$USER_HOME$", *home);
    // Project variables are expanded only when the source path has no '#' and lies in an ".idea"
    // folder; otherwise they stay in the text and reach the check below.
    if (source_path && source_path->find('#') == std::string::npos) {
        if (auto project = project_folder_of(*source_path)) {
            replace_all(result, "$PROJECT_DIR$", *project);
            replace_all(result, "$ProjectFileDir$", *project);
        }
    }
    // Any '$' left over counts as an unresolved variable, even one that is a literal part of a
    // file name. The path is still returned, so the caller gets both the text and the warning.
    if (result.find('$') != std::string::npos) push_import_warning(warnings, unresolved_ca_path);
    return result;
}

// The sslmode value takes precedence and ssl is consulted only when sslmode is absent; with
// neither, the result is prefer. Case and underscores are normalised first, so "VERIFY_FULL"
// becomes "verify-full" and maps to TlsMode::verify.
model::TlsMode map_datagrip_sslmode(const std::optional<std::string>& sslmode, const std::optional<std::string>& ssl,
                                    Warnings& warnings) {
    std::string mode = "prefer";
    if (sslmode) {
        mode = ascii_lower(*sslmode);
        for (auto& c : mode) {
            if (c == '_') c = '-';
        }
    } else if (ssl) {
        const auto value = ascii_lower(*ssl);
        // An ssl property that is present but empty counts as switched on, and switched on means
        // full verification, not just encryption.
        if (value.empty() || value == "1" || value == "true") mode = "verify-full";
        else if (value == "0" || value == "false") mode = "disable";
        else mode = "prefer";
    }
    using model::TlsMode;
    if (mode == "disable") return TlsMode::disable;
    if (mode == "prefer") return TlsMode::prefer;
    if (mode == "require") return TlsMode::require;
    if (mode == "verify-ca") return TlsMode::verifyca;
    if (mode == "verify-full") return TlsMode::verify;
    // Modes without a counterpart, including an empty sslmode, fall back to require, so the
    // connection does not drop to plaintext while the warning stands.
    push_import_warning(warnings, mode == "allow" ? allow_mode : unknown_mode);
    return TlsMode::require;
}

void check_unsupported_datagrip_settings(const XmlDocument& doc, XmlDocument::Id data_source,
                                         const DataGripProperties& properties, Warnings& warnings) {
    for (const char* name : {"proxy-properties", "proxy-config"}) {
        for (auto element : doc.elements_at_or_below(data_source, name)) {
            std::string enabled = "false";
            // The enabled attribute wins over a child element of the same name; with neither, the
            // proxy counts as off.
            if (auto attribute = doc.attribute(element, "enabled")) enabled = std::string(*attribute);
            else if (auto child = xml_element_text(doc, element, "enabled")) enabled = *child;
            if (enabled == "1" || ascii_lower(enabled) == "true") push_import_warning(warnings, proxy_warning);
        }
    }
    for (const auto& [name, value] : properties) {
        const auto lower = ascii_lower(name);
        // These names raise no driver-option warning. Anything not listed here or handled below
        // does, so a newly supported property must be added to this list.
        if (lower == "ssl" || lower == "sslmode" || lower == "sslrootcert" || lower == "user" || lower == "password" ||
            lower == "readonly" || lower == "read-only" || lower == "readonlymode" || lower == "currentschema") {
            continue;
        }
        if (lower.starts_with(ide_property_prefix)) {
            // Only a forward that is switched on changes where the connection goes.
            if (lower == kubernetes_forwarding && ascii_lower(value) == "true") push_import_warning(warnings, kubernetes_warning);
            // Other IDE entries are skipped silently, as is a forward that is switched off.
            continue;
        }
        if (lower == "sslcert" || lower == "sslkey" || lower == "sslfactory" || lower == "sslpassword" ||
            lower == "sslhostnameverifier") {
            push_import_warning(warnings, custom_ssl_warning);
        } else {
            push_import_warning(warnings, driver_options_warning);
        }
    }
    for (const char* name : {"ssl-config", "ssl-configuration"}) {
        auto found = doc.elements_at_or_below(data_source, name);
        if (found.empty()) continue;
        // Only the first matching element is examined for each of the two names.
        const auto element = found.front();
        if (xml_element_text(doc, element, "enabled") != "true") continue;
        bool material = false;
        for (const char* kind : {"key-store", "client-key", "client-cert", "trust-store"}) {
            for (auto k : doc.elements_at_or_below(element, kind)) {
                auto text = doc.element_text(k);
                // An empty or whitespace-only key or store element does not count as a custom
                // setting.
                if (text && !trimmed(*text).empty()) material = true;
            }
        }
        if (!material) material = doc.attribute(element, "use-ide-store") == "true";
        if (!material) material = doc.attribute(element, "use-java-store") == "true";
        if (material) push_import_warning(warnings, trust_store_warning);
    }
    // A startup-script element counts by its mere presence, whatever it contains.
    if (xml_element_text(doc, data_source, "init-script") || !doc.elements_at_or_below(data_source, "startup-script").empty()) {
        push_import_warning(warnings, scripts_warning);
    }
    // No provider at all, "user-pass" and "no-auth" pass without a warning; the comparison is
    // case-sensitive.
    if (auto provider = xml_element_text(doc, data_source, "auth-provider"); provider && *provider != "user-pass" && *provider != "no-auth") {
        push_import_warning(warnings, auth_provider_warning);
    }
    if (xml_element_text(doc, data_source, "domain-auth")) push_import_warning(warnings, domain_auth_warning);
    if (!doc.elements_at_or_below(data_source, "session-templates").empty() ||
        !doc.elements_at_or_below(data_source, "session-template").empty()) {
        push_import_warning(warnings, session_templates_warning);
    }
}

}  // namespace sorvel::datagrip
