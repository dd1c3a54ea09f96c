/*
 * Turns a project into portable JSON text and back. validate_portable_project is the centre: it
 * checks identifiers, strips secrets, paths and local state, then runs the project through the
 * validation used for a stored workspace. An import goes from the open descriptor through a
 * bounded read and the JSON parse into that function. On the way out the steps are separate calls:
 * encoding and exporting write what they are given and clean nothing, so validation has to come
 * before them.
 */
#include "workspace/project_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <set>

#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/bounded_file.hpp"
#include "platform/path_rules.hpp"
#include "platform/temporary_file.hpp"
#include "workspace/validation.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::model {

template <>
struct Record<workspace::PortableProject> {
    static constexpr std::string_view expecting = "struct PortableProject";
    static constexpr bool strict = true;
    // A package without preferences still reads, because that member alone is defaulted; the other
    // three must be present.
    static constexpr auto members = std::tuple{
        Member{"format", &workspace::PortableProject::format, Presence::required},
        Member{"version", &workspace::PortableProject::version, Presence::required},
        Member{"project", &workspace::PortableProject::project, Presence::required},
        Member{"preferences", &workspace::PortableProject::preferences, Presence::defaulted},
    };
};

// Supplies the instantiation that the header's extern template declaration promises; without it,
// users of the header would fail to link.
template struct RecordForm<workspace::PortableProject>;

}  // namespace sorvel::model

namespace sorvel::workspace {
namespace {

// An allow list: a preference not named here is dropped silently, so a new one must be added to
// travel with a project.
constexpr std::array<std::string_view, 5> kept_preferences{"theme", "editorFontSize", "density", "defaultPageSize",
                                                           "executionBehavior"};


// Every secret, credential reference and local path out of one data source.
void clean_source(model::ImportedSource& source) {
    // Fields are cleared one by one, so a new secret, path or credential reference in the model
    // stays in the package until it is cleared here too.
    source.source_path.reset();
    source.source_id.reset();
    source.ssh_credential_reference.reset();
    auto& config = source.config;
    config.password.clear();
    config.mcp_access = false;
    config.ssl_root_cert.reset();
    config.credential_sources.reset();
    if (config.ssh) {
        config.ssh->password.clear();
        config.ssh->passphrase.clear();
        config.ssh->private_key.reset();
        config.ssh->known_hosts_path.reset();
        config.ssh->agent_socket_path.reset();
    }
}

void clean_project(model::ProjectWorkspace& project) {
    project.history.clear();
    project.schema_cache.clear();
    for (auto& source : project.profiles) clean_source(source);
    for (auto& tab : project.tabs) {
        tab.path.reset();
        tab.selected_pinned_result_id.reset();
        tab.pinned_result_recipes.clear();
        tab.recovered_edits.clear();
        tab.transaction_interrupted = false;
    }
}

// Copies the listed names into a new object. Input that is not an object gives an empty one, and a
// value that is neither string nor number is skipped; only an oversized value fails the whole
// package.
std::expected<model::Json, std::string> clean_preferences(const model::Json& preferences) {
    model::Json kept = model::Json::object();
    if (!preferences.is_object()) return kept;
    for (auto name : kept_preferences) {
        auto found = preferences.find(std::string(name));
        if (found == preferences.end() || !(found->is_string() || found->is_number())) continue;
        // Measured on the JSON text, quotes and escapes included: "dark" counts as 6 bytes, so a
        // plain ASCII string may have 98 characters.
        if (found->dump().size() > max_preference_json_bytes) return text::failure("A project preference is too large.");
        kept[std::string(name)] = *found;
    }
    return kept;
}

// A chosen entry opened for reading: through a link the user chose, but no
// other link and no wait on a FIFO.
platform::FileDescriptor open_chosen(const std::filesystem::path& chosen) {
    // Resolving first lets a chosen link work, while O_NOFOLLOW still refuses a link that takes
    // the resolved file's place afterwards. With O_NONBLOCK, opening a FIFO that has no writer
    // returns at once, and the caller then rejects it by its type.
    auto resolved = platform::real_path(chosen);
    if (!resolved) return platform::FileDescriptor();
    return platform::FileDescriptor(::open(resolved->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

model::ReadResult<PortableProject> PortableProject::from_arg(const model::Json& value) {
    return model::read_json_value<PortableProject>(value);
}

std::expected<PortableProject, std::string> validate_portable_project(PortableProject package) {
    if (package.format != package_format || package.version != package_version) {
        return text::failure("This Sorvel project format is not supported.");
    }
    std::set<std::string_view> ids;
    for (const auto& source : package.project.profiles) {
        if (text::is_blank(source.id) || text::has_control_character(source.id) || !ids.insert(source.id).second) {
            return text::failure("The project contains an invalid or duplicate connection identifier.");
        }
    }
    for (const auto& tab : package.project.tabs) {
        // A tab without a source passes; one that names a source must find it among the ids
        // collected above.
        if (tab.data_source_id && !ids.contains(*tab.data_source_id)) {
            return text::failure("A SQL document refers to a connection missing from the project.");
        }
    }
    clean_project(package.project);
    auto preferences = clean_preferences(package.preferences);
    if (!preferences) return std::unexpected(std::move(preferences.error()));
    package.preferences = std::move(*preferences);

    // Wrapped as the only and active project, since validate_workspace takes a whole workspace.
    // The braces evaluate from left to right, so the id is copied before the project is moved
    // away.
    model::WorkspaceState alone{workspace_version, package.project.id, {std::move(package.project)}};
    auto validated = validate_workspace(std::move(alone));
    if (!validated) return std::unexpected(std::move(validated.error()));
    package.project = std::move(validated->projects.front());
    return package;
}

std::expected<std::string, std::string> encode_project_package(const PortableProject& package) {
    std::string text;
    try {
        text = model::write_json(package, model::JsonStyle::pretty);
    } catch (...) {
        return text::failure("The project could not be encoded.");
    }
    if (text.size() > max_package_bytes) return text::failure("Portable projects must be 32 MiB or smaller.");
    return text;
}

std::expected<void, std::string> export_project_package_task(const std::filesystem::path& destination, std::string_view bytes) {
    if (!platform::plain_file_name(destination.native()) || !destination.has_parent_path()) {
        return text::failure("Choose a project destination.");
    }
    // Created in the destination's own folder, so that the final rename stays within one file
    // system and replaces an existing file in one step.
    auto temporary = platform::create_temporary_file(destination.parent_path(), package_temporary_prefix, 0600);
    if (!temporary || ::fchmod(temporary->fd(), 0600) != 0) return text::failure("The project destination could not be created.");
    if (!platform::write_file_all(temporary->fd(), bytes)) return text::failure("The project could not be written.");
    // Synced before the rename, so that after a crash the destination name does not stand for
    // contents that never reached the disk.
    if (!platform::sync_file(temporary->fd())) return text::failure("The project could not be saved.");
    if (!platform::rename_into_place(temporary->path(), destination)) return text::failure("The project destination could not be replaced.");
    temporary->release();
    return {};
}

std::expected<PortableProject, std::string> import_project_package_task(const std::filesystem::path& chosen) {
    auto file = open_chosen(chosen);
    if (!file) return text::failure("The project file could not be opened.");
    struct stat status {};
    // Asks the open descriptor, not the path, so the type check and the read concern the same file
    // even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return text::failure("The project file could not be inspected.");
    if (!S_ISREG(status.st_mode)) return text::failure("Choose a Sorvel project file.");
    auto bytes = platform::read_open_file(file.get(), max_package_bytes, static_cast<std::size_t>(status.st_size));
    file.reset();
    if (!bytes) {
        if (bytes.error() == platform::FileReadFailure::too_large) return text::failure("Portable projects must be 32 MiB or smaller.");
        return text::failure("The project file could not be read.");
    }
    auto package = model::read_json_text<PortableProject>(*bytes);
    if (!package) return text::failure("This is not a valid Sorvel project file.");
    return validate_portable_project(std::move(*package));
}

}  // namespace sorvel::workspace
