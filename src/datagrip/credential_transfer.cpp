/*
 * Copies saved DataGrip passwords from the system keyring into the stored credentials of data
 * sources whose original can still be found. The search groups the sources by the file they
 * remember, or turns to discovery when they remember none, and accepts an original only if it is
 * the single candidate, has no blocking warning and aims at the same credential target. The
 * transfer then builds the keyring service names from that original, lays the secrets it finds
 * over the stored ones and saves the whole set. A source that fails gets its reason in its own
 * report, and the others go on.
 */
#include "datagrip/credential_transfer.hpp"

#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "common/sentence_with.hpp"
#include "common/text_rules.hpp"
#include "datagrip/discovery.hpp"
#include "datagrip/file_import.hpp"
#include "datagrip/keyring_lookup.hpp"
#include "datagrip/ssl_options.hpp"
#include "common/utf8.hpp"
#include "secret_sources/credential_store.hpp"
#include "secret_sources/credential_targets.hpp"

namespace sorvel::datagrip {
namespace {

// Counted in bytes, not characters: an identity of 512 bytes passes, one of 513 is refused.
constexpr std::size_t max_identity_bytes = 512;
constexpr std::size_t max_keyring_secret = 65'536;

constexpr const char* selection_size = "Choose between 1 and 1,000 saved DataGrip sources.";
constexpr const char* foreign_source = "A selected data source does not belong to this project.";
constexpr const char* no_identity = "This data source has no original DataGrip identity.";
constexpr const char* reimport_file = "Reimport the original DataGrip file before copying saved passwords.";
constexpr const char* no_installation =
    "Could not locate the original DataGrip installation. Import its source file before copying saved passwords.";
constexpr const char* gone = "The original DataGrip file no longer contains this data source. Reimport its current settings.";
constexpr const char* pasted_not_found =
    "Pasted data sources carry no saved password, and no DataGrip file on this computer defines this one. Import the DataGrip file that "
    "defines it (the project's .idea/dataSources.xml or DataGrip's options/dataSources.xml), then copy its saved password.";
constexpr const char* ambiguous = "The original DataGrip identity is ambiguous. Import the exact project data source file.";
constexpr const char* unresolved =
    "The original DataGrip settings contain unresolved connection options. Resolve the import warnings before copying saved passwords.";
constexpr const char* differs =
    "The Sorvel connection differs from the original DataGrip target. Reimport its current settings before copying saved passwords.";
constexpr const char* invalid_identity = "The original DataGrip source identifier is invalid.";
constexpr const char* no_reference =
    "This SSH configuration has no original DataGrip credential reference. Its existing Sorvel credential was kept.";

// The search uses the identity as its key and dereferences source_id without a further test, so an
// absent one has to be turned away here first.
bool valid_identity(const std::optional<std::string>& id) {
    return id && !id->empty() && id->size() <= max_identity_bytes && !text::has_control_character(*id);
}

}  // namespace

// The result is the search term for the keyring, so its spelling counts down to the em dash. Kind
// "DB" with key "abc" gives "IntelliJ Platform DB — abc".
std::string datagrip_keyring_service(std::string_view kind, std::string_view key) {
    return "IntelliJ Platform " + std::string(kind) + " \u2014 " + std::string(key);
}

// Returns the profiles in the order of the ids, not in project order. The size limit applies to
// the list as given, before repeats are dropped: 1,001 ids are refused even when they all name one
// source. The ids a, b, a select a and b, and a single unknown id fails the whole selection.
std::expected<std::vector<model::ImportedSource>, std::string> select_datagrip_sources(
    const std::vector<model::ImportedSource>& profiles, const std::vector<std::string>& ids) {
    if (ids.empty() || ids.size() > max_selected_sources) return std::unexpected(std::string(selection_size));
    std::set<std::string> seen;
    std::vector<model::ImportedSource> selected;
    for (const auto& id : ids) {
        if (!seen.insert(id).second) continue;
        auto found = std::find_if(profiles.begin(), profiles.end(), [&](const model::ImportedSource& p) { return p.id == id; });
        if (found == profiles.end()) return std::unexpected(std::string(foreign_source));
        selected.push_back(*found);
    }
    return selected;
}

namespace {

// What the search for one data source's original kept: the data sources of
// the DataGrip files that carry its identity, in file order. Two are enough
// to tell an ambiguous identity.
struct OriginalSearch {
    // Set when the search could not be made at all; chosen_original reports it before it looks at
    // the candidates.
    std::optional<std::string> failure;
    std::vector<model::ImportedSource> kept;
    // Turns on the target filter in keep_candidates and decides which sentence an empty result
    // gets.
    bool by_discovery = false;
    bool target_differs = false;  // a discovered file holds the identity, aimed elsewhere
};

constexpr std::size_t enough_candidates = 2;

// The positions of one import's data sources by DataGrip identity, in order.
using IdentityIndex = std::unordered_map<std::string_view, std::vector<std::size_t>>;

// The keys are views into the source_id strings of the given vector, which must therefore outlive
// the index and stay unchanged. Sources with the identities A, B, A give A the positions 0 and 2,
// and a source without an identity is left out.
IdentityIndex by_identity(const std::vector<model::ImportedSource>& sources) {
    IdentityIndex index;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].source_id) index[*sources[i].source_id].push_back(i);
    }
    return index;
}

// Keeps what one imported file offers a search; on the discovery road only
// the data sources that also aim at the same targets.
void keep_candidates(OriginalSearch& search, const model::ImportedSource& source,
                     const std::vector<model::ImportedSource>& imported,
                     const IdentityIndex& index) {
    // Sources that failed the identity check never reach a waiting list, so source_id holds a
    // value here.
    const auto found = index.find(*source.source_id);
    if (found == index.end()) return;
    for (const auto i : found->second) {
        if (search.kept.size() >= enough_candidates) return;
        const auto& candidate = imported[i];
        // Discovery may meet the same identity in several files. An entry aimed elsewhere is
        // passed over, so that it cannot make the right one ambiguous; the flag remembers it for
        // the message. With a remembered file such an entry is kept, and chosen_original judges
        // it.
        if (search.by_discovery && !secret_sources::same_credential_target(candidate.config, source.config)) {
            search.target_differs = true;
            continue;
        }
        search.kept.push_back(candidate);
    }
}

// The order of the checks decides which reason the user reads: a search that failed, then no
// candidate, more than one, unresolved settings, and last a different target.
std::expected<model::ImportedSource, std::string> chosen_original(const model::ImportedSource& source, OriginalSearch search) {
    if (search.failure) return std::unexpected(std::move(*search.failure));
    if (search.kept.empty()) {
        if (!search.by_discovery) return std::unexpected(std::string(gone));
        return std::unexpected(std::string(search.target_differs ? differs : pasted_not_found));
    }
    if (search.kept.size() > 1) return std::unexpected(std::string(ambiguous));
    auto& chosen = search.kept.front();
    for (const auto& warning : chosen.warnings) {
        // The import starts a warning with this word when a setting could not be taken over. Other
        // warnings, such as the one about a supplied password, do not stop the copy.
        if (warning.starts_with("Blocking:")) return std::unexpected(std::string(unresolved));
    }
    // A discovered candidate has passed this test already; for one from a remembered file it is
    // the first comparison of the targets.
    if (!secret_sources::same_credential_target(chosen.config, source.config)) return std::unexpected(std::string(differs));
    return std::move(chosen);
}

}  // namespace

std::vector<std::expected<model::ImportedSource, std::string>> find_original_datagrip_sources(
    const std::vector<model::ImportedSource>& sources) {
    const auto home = import_home_directory();
    // Runs parallel to sources. The path lists and by_discovery hold positions that are valid in
    // both vectors, which is how the answers come back in the order of the input.
    std::vector<OriginalSearch> searches(sources.size());
    // The data sources of each remembered file, so that each file is imported once.
    std::map<std::string, std::vector<std::size_t>> by_path;
    std::vector<std::size_t> by_discovery;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& source = sources[i];
        auto& search = searches[i];
        if (!valid_identity(source.source_id)) {
            search.failure = no_identity;
        } else if (source.source_path) {
            // A relative path would depend on the working directory of the process, so only an
            // absolute one is followed.
            if (source.source_path->empty() || !source.source_path->starts_with("/")) {
                search.failure = reimport_file;
            } else {
                by_path[*source.source_path].push_back(i);
            }
        } else if (!home) {
            // The missing home directory is an error only on this road, since a remembered file is
            // named by its full path.
            search.failure = no_installation;
        } else {
            search.by_discovery = true;
            by_discovery.push_back(i);
        }
    }

    for (const auto& [path, waiting] : by_path) {
        const auto imported = import_datagrip_path(path, home);
        // The index points into imported->sources, so it is declared after imported and is
        // destroyed before it.
        const auto index = imported ? by_identity(imported->sources) : IdentityIndex{};
        for (const auto i : waiting) {
            if (!imported) {
                // The file is named: a report may cover data sources of several files.
                searches[i].failure = unusable_file_warning({path, imported.error()});
            } else {
                keep_candidates(searches[i], sources[i], imported->sources, index);
            }
        }
    }

    // Discovered files in their order, each imported once by discovery itself;
    // a data source stops looking once a file left it with more than one match.
    if (!by_discovery.empty()) {
        // Positions enter by_discovery only when home has a value, so the dereference holds
        // whenever this call is reached.
        find_datagrip_configurations(*home, [&](const DataGripLocation&, const DataGripImportResult& imported) {
            std::erase_if(by_discovery, [&](std::size_t i) { return searches[i].kept.size() >= enough_candidates; });
            const auto index = by_identity(imported.sources);
            for (const auto i : by_discovery) keep_candidates(searches[i], sources[i], imported.sources, index);
        });
    }

    std::vector<std::expected<model::ImportedSource, std::string>> originals;
    originals.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) originals.push_back(chosen_original(sources[i], std::move(searches[i])));
    return originals;
}

// One source in gives one answer out, so front() exists.
std::expected<model::ImportedSource, std::string> find_original_datagrip_source(const model::ImportedSource& source) {
    return std::move(find_original_datagrip_sources({source}).front());
}

// The slot is written only at the very end. After a failure it still holds what the caller put
// there, which lets the transfer pass in the stored credential and keep it.
bool read_datagrip_keyring_secret(const std::string& service, const char* label, std::string& slot,
                                  std::vector<std::string>& warnings) {
    const auto missing = text::sentence_with("DataGrip has no saved {} in the system keyring for this source. The existing Sorvel credential was kept.", label);
    auto cannot = [&](std::string_view why) {
        warnings.push_back(text::sentence_with("Cannot copy the {}: {}", label, why));
        return false;
    };
    const auto found = find_keyring_secrets(service);
    // Status 0 with no items means that nothing was saved, which is told apart from a keyring that
    // refused the read.
    if (found.status == 0 && found.items.empty()) {
        warnings.push_back(missing);
        return false;
    }
    if (found.status != 0) {
        return cannot("The system keyring denied access to this DataGrip credential (status " + std::to_string(found.status) +
                      "). Unlock your login keyring and allow Sorvel access, then retry the transfer.");
    }
    if (found.items.size() > 1) return cannot("Multiple keyring entries match this DataGrip credential. The transfer did not choose one automatically.");
    if (!found.items.front()) return cannot("The system keyring returned an unsupported DataGrip keyring item. No credential was copied.");
    const auto& secret = *found.items.front();
    // The limit is inclusive: 65,536 bytes are still copied, one more is refused.
    if (secret.size() > max_keyring_secret) return cannot("The DataGrip credential exceeds Sorvel's 64 KiB keyring limit.");
    if (!text::is_utf8(secret)) return cannot("The DataGrip credential has an unsupported text encoding.");
    // An empty item is reported as a missing one, because copying it would replace an existing
    // credential with nothing.
    if (secret.empty()) {
        warnings.push_back(missing);
        return false;
    }
    slot = secret;
    return true;
}

std::vector<CredentialTransferReport> transfer_datagrip_credentials(const std::string& identifier,
                                                                    const std::string& project_id,
                                                                    const std::vector<model::ImportedSource>& sources) {
    auto originals = find_original_datagrip_sources(sources);
    std::vector<CredentialTransferReport> reports;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const auto& source = sources[n];
        CredentialTransferReport report;
        report.profile_id = source.id;
        report.name = source.config.name;
        // Moves the report into the list, so nothing may be added to it afterwards; each call is
        // followed by continue.
        auto finish = [&](std::string warning) {
            report.warnings.push_back(std::move(warning));
            reports.push_back(std::move(report));
        };
        auto& original = originals[n];
        if (!original) {
            finish(original.error());
            continue;
        }
        // The stored set is the base of what is saved later. A secret that DataGrip does not offer
        // thus keeps its present value when the whole set is written back.
        auto stored = secret_sources::load_stored_credentials(identifier, project_id, source.id, source.config);
        if (!stored) {
            finish(stored.error());
            continue;
        }
        // value_or returns a temporary here; binding it to a const reference keeps it alive until
        // the end of this round of the loop.
        const auto& id = original->source_id.value_or("");
        if (text::is_blank(id) || id.size() > max_identity_bytes || text::has_control_character(id)) {
            finish(invalid_identity);
            continue;
        }
        auto secrets = *stored;
        report.database_password =
            read_datagrip_keyring_secret(datagrip_keyring_service("DB", id), "database password", secrets.password, report.warnings);
        const auto& ssh = original->config.ssh;
        // The original's SSH settings decide which secret is looked up. A disabled tunnel or agent
        // authentication has none to copy.
        if (ssh && ssh->enabled && ssh->auth != model::SshAuthMethod::agent) {
            if (!original->ssh_credential_reference) {
                report.warnings.push_back(no_reference);
            } else {
                const auto& reference = *original->ssh_credential_reference;
                // Empty parts are replaced by literal placeholders so that the key keeps its
                // shape: host "bastion", port "22" and id "7" give "bastion:22 7", and without
                // host and port the key is "<host>:<port> 7".
                const auto key = (reference.host.empty() ? "<host>" : reference.host) + ":" +
                                 (reference.port.empty() ? "<port>" : reference.port) + " " + reference.id;
                if (ssh->auth == model::SshAuthMethod::password) {
                    report.ssh_password = read_datagrip_keyring_secret(datagrip_keyring_service("SshConfigPassword", key),
                                                                       "SSH password", secrets.ssh_password, report.warnings);
                } else {
                    report.ssh_passphrase = read_datagrip_keyring_secret(datagrip_keyring_service("SshConfigPassphrase", key),
                                                                         "SSH key passphrase", secrets.ssh_passphrase, report.warnings);
                }
            }
        }
        // The store is written once, after the keyring reads, and not at all when none of them
        // brought a secret.
        if (report.database_password || report.ssh_password || report.ssh_passphrase) {
            auto saved = secret_sources::save_stored_credentials(identifier, project_id, source.id, source.config, secrets);
            if (!saved) {
                // Nothing reached the store, so the flags are taken back; otherwise the report
                // would claim copies that do not exist.
                report.database_password = report.ssh_password = report.ssh_passphrase = false;
                report.warnings.push_back(saved.error());
            }
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace sorvel::datagrip
