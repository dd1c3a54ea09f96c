/*
 * Loads and stores the workspace and connection profile files. Reading goes through a bounded
 * read, the JSON parse and then validation or normalisation; writing validates or normalises
 * first, then streams the text into a temporary file that replaces the target. The write functions
 * answer the value as stored, so callers should go on with that and not with what they passed in.
 * A missing file leads to first contents, but a link whose file is missing is an error throughout.
 * Nothing here takes a lock, so callers have to keep writers of the same file apart.
 */
#include "workspace/store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "workspace/profile_normalization.hpp"
#include "common/sentence_with.hpp"
#include "model/json_form.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/link_target.hpp"
#include "platform/paths.hpp"
#include "common/utf8.hpp"
#include "workspace/validation.hpp"

namespace sorvel::workspace {
namespace {

using platform::FileReadFailure;

constexpr const char* workspace_unreadable = "Could not read the saved project workspace.";
constexpr const char* workspace_too_large = "The project workspace exceeds the 32 MiB storage limit.";
constexpr const char* workspace_invalid = "The saved project workspace is invalid.";
constexpr const char* profiles_unreadable = "Could not read saved connection profiles.";
constexpr const char* profiles_invalid = "Saved connection profiles are invalid.";
constexpr const char* profiles_too_large = "Connection profiles exceed the 8 MiB storage limit.";

constexpr const char* first_project_id = "default";
constexpr const char* first_project_name = "Default";
constexpr const char* first_tab_id = "default-query";
constexpr const char* first_tab_name = "Query 1";
constexpr const char* first_tab_sql = "SELECT current_database(), current_user;\n";

// A link whose file is missing (an unmounted drive) is never replaced by a new file.
constexpr const char* workspace_link_missing =
    "The saved project workspace is a link to {}, which is missing. Reconnect the drive or folder that holds it, "
    "or remove the link, then retry.";
constexpr const char* profiles_link_missing =
    "The saved connection profiles are a link to {}, which is missing. Reconnect the drive or folder that holds "
    "them, or remove the link, then retry.";

// The link's destination is a path of arbitrary bytes, so it is converted lossily to UTF-8 before
// it enters the sentence.
std::string missing_link_sentence(const char* pattern, const std::filesystem::path& link) {
    return text::sentence_with(pattern, text::utf8_lossy(platform::link_destination(link).native()));
}

// The sentences of one file's atomic write.
struct WriteSentences {
    const char* serialize;
    const char* link_missing;
    platform::AtomicWriteSentences file;
};

constexpr WriteSentences workspace_write{
    "Could not serialize the project workspace.",
    workspace_link_missing,
    {"Project workspace storage requires a parent directory.", "Could not create the project workspace directory.",
     "Could not create a temporary project workspace file.", "Could not save the project workspace.", nullptr,
     "Could not replace the saved project workspace."},
};

constexpr WriteSentences profiles_write{
    "Could not serialize connection profiles.",
    profiles_link_missing,
    {"Connection profile storage requires a parent directory.", "Could not create the connection profile directory.",
     "Could not create a temporary connection profile file.", "Could not save connection profiles.", nullptr,
     "Could not replace saved connection profiles."},
};

// Why the text of a value stopped before it was whole.
enum class TextStop { none, unserializable, too_large, unwritable };

// Writes the value's text in the file layout to `sink` piece by piece, and
// stops once it passes `limit`: a file over the limit is never written whole.
template <class T>
TextStop write_pretty(const T& value, std::size_t limit, const std::function<bool(std::string_view)>& sink) {
    // Thrown to leave the JSON writer from inside its output callback. It does not derive from
    // std::exception, so the second handler below cannot take a deliberate stop for a failed
    // serialisation.
    struct Stopped {};
    std::size_t length = 0;
    TextStop stop = TextStop::none;
    std::string chunk;
    try {
        model::JsonWriter out(chunk, model::JsonStyle::pretty, [&](std::string_view piece) {
            // Counted before the piece is passed on: with a limit of 10, pieces of 6 and 5 bytes
            // give 11, and the second never reaches the sink. A text of exactly the limit passes.
            length += piece.size();
            if (length > limit) stop = TextStop::too_large;
            else if (!sink(piece)) stop = TextStop::unwritable;
            if (stop != TextStop::none) throw Stopped{};
        });
        model::write_json(out, value);
        // Kept inside the try, so that a stop caused by the last text handed over is caught as
        // well.
        out.finish();
    } catch (const Stopped&) {
        return stop;
    } catch (const std::exception&) {
        // Any standard exception ends here, including one thrown by the sink, and is reported as a
        // failed serialisation.
        return TextStop::unserializable;
    }
    return TextStop::none;
}

// Serialises in the file layout straight into the temporary file, checking
// the size as the text grows, then puts the file in place.
template <class T>
std::expected<void, std::string> store_pretty(const std::filesystem::path& path, const T& value, std::size_t limit,
                                              const char* too_large, const char* prefix,
                                              const WriteSentences& sentences) {
    // Only the size limit has a sentence of its own; the other stops passed to this are failures
    // to serialise.
    const auto stop_sentence = [&](TextStop stop) {
        return std::string(stop == TextStop::too_large ? too_large : sentences.serialize);
    };
    // Through a link, the file it names is replaced, atomically in its own folder.
    const auto target = platform::write_target(path);
    if (!target) {
        // The value's own faults are named first, as when its text was made before the target was looked at.
        if (auto stop = write_pretty(value, limit, [](std::string_view) { return true; }); stop != TextStop::none) {
            return std::unexpected(stop_sentence(stop));
        }
        if (target.error() == platform::LinkTargetFailure::dangling) {
            return std::unexpected(missing_link_sentence(sentences.link_missing, path));
        }
        return std::unexpected(std::string(sentences.file.replace));
    }
    // Lives outside the callback because the atomic writer learns only that the content failed;
    // the reason is kept here for the choice of sentence below.
    TextStop stop = TextStop::none;
    auto written = platform::write_file_atomically_from(*target, prefix, [&](const platform::ContentSink& sink) {
        stop = write_pretty(value, limit, sink);
        return stop == TextStop::none;
    });
    // Looked at before the writer's own result, since a text that stops makes the callback answer
    // false and the file error would then hide the cause. An unwritable stop is left to the next
    // line, where the writer's error says more.
    if (stop == TextStop::too_large || stop == TextStop::unserializable) return std::unexpected(stop_sentence(stop));
    if (!written) return std::unexpected(platform::atomic_write_sentence(written.error(), sentences.file));
    return {};
}

// A FIFO or device at the path is refused at once, never waited on.
std::expected<std::string, FileReadFailure> read_workspace_bytes(const std::filesystem::path& path) {
    return platform::read_bounded_file(path, {.limit = max_workspace_bytes, .follow_links = true});
}

// Takes the result of a read already made, so load_workspace_state can look at the failure first
// without reading twice. The path serves only to recognise and name a link whose file is missing.
std::expected<model::WorkspaceState, std::string> parse_workspace(const std::filesystem::path& path,
                                                                   std::expected<std::string, FileReadFailure> bytes) {
    if (!bytes && bytes.error() == FileReadFailure::not_found && platform::is_dangling_link(path)) {
        return std::unexpected(missing_link_sentence(workspace_link_missing, path));
    }
    if (!bytes) {
        return std::unexpected(
            std::string(bytes.error() == FileReadFailure::too_large ? workspace_too_large : workspace_unreadable));
    }
    return parse_workspace_text(*bytes);
}

// Only builds the path; whether the file exists is left to the readers.
std::expected<std::filesystem::path, std::string> data_file(const std::string& identifier, const char* name) {
    auto directory = platform::application_data_directory(identifier);
    if (!directory) return std::unexpected(directory.error());
    return *directory / name;
}

}  // namespace

std::expected<std::filesystem::path, std::string> projects_file_path(const std::string& identifier) {
    return data_file(identifier, "projects.json");
}

std::expected<std::filesystem::path, std::string> connection_profiles_path(const std::string& identifier) {
    return data_file(identifier, "connections.json");
}

// Builds the workspace of a first start: one project with one query tab that holds the given
// profiles. The active ids repeat the ids of that tab and project, and sql and saved_sql start
// equal, so the tab has no unsaved difference.
model::WorkspaceState first_workspace(std::vector<model::ImportedSource> profiles) {
    model::ProjectTab tab;
    tab.id = first_tab_id;
    tab.name = first_tab_name;
    tab.sql = first_tab_sql;
    tab.saved_sql = first_tab_sql;
    model::ProjectWorkspace project;
    project.id = first_project_id;
    project.name = first_project_name;
    project.profiles = std::move(profiles);
    project.tabs.push_back(std::move(tab));
    project.active_tab_id = first_tab_id;
    model::WorkspaceState workspace;
    workspace.version = workspace_version;
    workspace.active_project_id = first_project_id;
    workspace.projects.push_back(std::move(project));
    return workspace;
}

std::expected<model::WorkspaceState, std::string> load_workspace_state(const std::filesystem::path& projects,
                                                                       const std::filesystem::path& connections) {
    auto bytes = read_workspace_bytes(projects);
    // Only a projects file that truly does not exist may lead to a new one. Every other failure,
    // such as denied permission or an oversized file, goes to parse_workspace for its sentence;
    // treating it as a first start would overwrite the saved projects.
    if (bytes || bytes.error() != FileReadFailure::not_found || platform::is_dangling_link(projects)) {
        return parse_workspace(projects, std::move(bytes));
    }
    // Profiles from the connections file become those of the first project. If they cannot be
    // read, no projects file is written, so a later start can still take them over.
    auto profiles = read_connection_profiles(connections);
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    return write_workspace_file(projects, first_workspace(std::move(*profiles)));
}

std::expected<model::WorkspaceState, std::string> parse_workspace_text(std::string_view text) {
    auto workspace = model::read_json_text<model::WorkspaceState>(text);
    if (!workspace) return std::unexpected(std::string(workspace_invalid));
    return validate_workspace(std::move(*workspace));
}

// Unlike load_workspace_state, this creates nothing: a missing file is answered as unreadable.
std::expected<model::WorkspaceState, std::string> read_workspace_file(const std::filesystem::path& path) {
    return parse_workspace(path, read_workspace_bytes(path));
}

namespace {

// Takes the outcome of a validation, so both write functions share one path and a refused
// workspace returns before the file is touched.
std::expected<model::WorkspaceState, std::string> store_workspace(const std::filesystem::path& path,
                                                                  std::expected<model::WorkspaceState, std::string> validated) {
    if (!validated) return validated;
    auto stored =
        store_pretty(path, *validated, max_workspace_bytes, workspace_too_large, ".projects-", workspace_write);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return validated;
}

}  // namespace

std::expected<model::WorkspaceState, std::string> write_workspace_file(const std::filesystem::path& path,
                                                                       model::WorkspaceState workspace) {
    return store_workspace(path, validate_workspace(std::move(workspace)));
}

// Differs from write_workspace_file only in the validation it runs. The index must be the position
// in workspace.projects of the project that was altered, as it is what the validation is told
// about the change.
std::expected<model::WorkspaceState, std::string> write_changed_project(const std::filesystem::path& path,
                                                                        model::WorkspaceState workspace,
                                                                        std::size_t changed) {
    return store_workspace(path, validate_changed_project(std::move(workspace), changed));
}

std::expected<std::vector<model::ImportedSource>, std::string> read_connection_profiles(
    const std::filesystem::path& path) {
    // Only a file that does not exist is an empty list: a file that merely
    // cannot be read must never be replaced by a later save of an empty list.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Saved at once, because the link check that follows may make system calls that overwrite
        // errno.
        const int failure = errno;
        // Comes before the ENOENT test: stat follows links, so a link to a missing file also fails
        // with ENOENT and would otherwise pass for an empty list.
        if (platform::is_dangling_link(path)) return std::unexpected(missing_link_sentence(profiles_link_missing, path));
        if (failure == ENOENT) return std::vector<model::ImportedSource>{};
        return std::unexpected(std::string(profiles_unreadable));
    }
    // Once stat has found the file, every read failure is an error. Even a file that disappears
    // between the two calls is reported as unreadable, not taken for an empty list.
    auto text = platform::read_bounded_text_file(path, max_profiles_bytes);
    if (!text) return std::unexpected(std::string(profiles_unreadable));
    auto profiles = model::read_json_text<std::vector<model::ImportedSource>>(*text);
    if (!profiles) return std::unexpected(std::string(profiles_invalid));
    return workspace::normalize_connection_profiles(std::move(*profiles));
}

std::expected<std::vector<model::ImportedSource>, std::string> write_connection_profiles(
    const std::filesystem::path& path, std::vector<model::ImportedSource> profiles) {
    // Normalised before anything is written, so a refused list leaves the saved file as it was.
    auto normalized = workspace::normalize_connection_profiles(std::move(profiles));
    if (!normalized) return normalized;
    auto stored = store_pretty(path, *normalized, max_profiles_bytes, profiles_too_large, ".profiles-", profiles_write);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return normalized;
}

}  // namespace sorvel::workspace
