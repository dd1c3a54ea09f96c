/*
 * Imports data sources from pasted text or a configuration file, finds such files under the home
 * directory, and copies saved passwords for selected profiles. Discovery and file import share one
 * set of known paths: discovery fills it, and an import by path is refused unless the path is in
 * it, so discovery has to come first. A file picked in the dialog skips that test. The password
 * copy reads the window's project under the workspace lock and does its slow part after releasing
 * it.
 */
#include "ipc/imports.hpp"

#include <cstdlib>
#include <filesystem>

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "datagrip/clipboard.hpp"
#include "datagrip/credential_transfer.hpp"
#include "datagrip/data_sources.hpp"
#include "datagrip/discovery.hpp"
#include "datagrip/file_import.hpp"
#include "datagrip/ssl_options.hpp"
#include "ipc/file_choice.hpp"
#include "ipc/record_reply.hpp"
#include "common/utf8.hpp"
#include "workspace/store.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::ipc {
namespace {

namespace fs = std::filesystem;
using command::CommandOutcome;

// The answer for a path that discovery has not recorded.
constexpr const char* choose_again = "Choose the DataGrip configuration file again.";
constexpr const char* no_home = "Could not locate your home directory.";
constexpr const char* transfer_unfinished = "The DataGrip credential migration could not complete.";
constexpr const char* dialog_unusable = "The selected DataGrip configuration is unavailable.";

// Compares entry by entry with path_equal instead of looking the string up, so that function
// decides what counts as the same path. If the set cannot be locked the answer is no, and the
// import is refused.
bool is_discovered(datagrip::DiscoveredDataGripPaths& discovered, const fs::path& path) {
    auto paths = discovered.paths.lock();
    if (!paths) return false;
    for (const auto& known : **paths) {
        if (datagrip::path_equal(known, path)) return true;
    }
    return false;
}

// For work that returns an expected record. If the work does not run to its end, the runner's own
// error is the reply; the record's error is left to record_reply.
template <class Work>
asio::awaitable<CommandOutcome> reply_from_blocking(command::CommandContext& context, Work work) {
    auto result = co_await command::run_blocking_caught(context.runtime, std::move(work));
    if (!result) co_return command::fail(result.error());
    co_return record_reply(*result);
}

}  // namespace

asio::awaitable<CommandOutcome> import_datagrip_xml(command::CommandContext& context, std::string xml) {
    // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    auto import = [xml = std::move(xml)]() -> std::expected<datagrip::DataGripImportResult, std::string> {
        // The pasted text goes through this step first, and the parser sees only the document it
        // returns.
        auto document = datagrip::datagrip_clipboard_xml(xml);
        if (!document) return std::unexpected(document.error());
        return datagrip::parse_datagrip_data_sources(*document, std::nullopt);
    };
    co_return co_await reply_from_blocking(context, std::move(import));
}

asio::awaitable<CommandOutcome> import_datagrip_file(command::CommandContext& context,
                                                     datagrip::DiscoveredDataGripPaths& discovered,
                                                     std::optional<std::string> path) {
    fs::path chosen;
    if (!path) {
        command::FileDialogRequest request;
        request.kind = command::FileDialogRequest::Kind::open_file;
        request.window_label = context.window_label;
        request.title = "Import DataGrip data sources";
        request.filters.push_back({"DataGrip configuration", {"*.xml", "*.zip"}});
        auto choice = co_await choose_path(context, std::move(request), dialog_unusable);
        if (!choice) co_return command::fail(choice.error());
        // Closing the dialog is answered with null, not with an error.
        if (!*choice) co_return command::ReplyJson(nullptr);
        chosen = std::move(**choice);
    } else {
        chosen = *path;
        std::error_code error;
        // The error_code form does not throw for a path that cannot be resolved; the test then
        // uses the path as given. The resolved form serves the test only, and the import below
        // still opens `chosen` as received.
        auto canonical = fs::canonical(chosen, error);
        // Discovery remembers each file as listed and as resolved, so a path through a
        // linked folder (a linked home, ~/.config in a dotfiles folder) is known either way.
        if (!is_discovered(discovered, error ? chosen : canonical) && !is_discovered(discovered, chosen)) {
            co_return command::fail(choose_again);
        }
    }
    // The home directory is looked up inside the job, so on the blocking pool as well.
    auto import = [chosen = std::move(chosen)] { return datagrip::import_datagrip_path(chosen, datagrip::import_home_directory()); };
    co_return co_await reply_from_blocking(context, std::move(import));
}

asio::awaitable<CommandOutcome> discover_datagrip(command::CommandContext& context,
                                                  datagrip::DiscoveredDataGripPaths& discovered) {
    // Without a home directory there is nothing to search, so the command ends before any job is
    // started.
    auto home = datagrip::import_home_directory();
    if (!home) co_return command::fail(no_home);
    auto find = [home = *home] {
        auto found = datagrip::discover_datagrip_files(home);
        std::vector<std::string> resolved;
        // Adds exactly one entry per location, also when resolving fails, because the two lists
        // are paired by index later. With two locations of which the second cannot be resolved,
        // the result is the first one's real path and the second one's listed path.
        for (const auto& location : found.locations) {
            std::error_code error;
            const auto canonical = fs::canonical(location.path, error);
            resolved.push_back(error ? location.path : canonical.string());
        }
        return std::pair{std::move(found), std::move(resolved)};
    };
    auto found = co_await command::run_blocking_caught(context.runtime, std::move(find));
    if (!found) co_return command::fail(found.error());
    const auto& [discovery, resolved] = *found;
    // Records both spellings. If /home/u/.config links to /home/u/dots, a file a.xml listed under
    // the first is also known under the second. When the set cannot be locked the pair is skipped,
    // and the reply still lists the location.
    for (std::size_t i = 0; i < discovery.locations.size(); ++i) {
        if (auto paths = discovered.paths.lock()) {
            (*paths)->insert(discovery.locations[i].path);
            (*paths)->insert(resolved[i]);
        }
    }
    co_return model::write_json_value(discovery);
}

asio::awaitable<CommandOutcome> import_datagrip_credentials(command::CommandContext& context,
                                                            workspace::ProjectWindows& windows,
                                                            std::vector<std::string> profile_ids) {
    using Selection = std::pair<std::string, std::vector<model::ImportedSource>>;
    // Declared outside the locked block because the transfer needs it afterwards. The empty error
    // is a placeholder: past the block it has been replaced, or the coroutine has already
    // returned.
    std::expected<Selection, std::string> selection = std::unexpected(std::string());
    {
        // The selection reflects one consistent projects.json; the transfer runs without the lock.
        auto held = co_await windows.workspace.lock();
        auto select = [&windows, &config = context.config, label = context.window_label,
                       ids = std::move(profile_ids)]() -> std::expected<Selection, std::string> {
            auto projects = workspace::projects_file_path(config.identifier);
            if (!projects) return std::unexpected(projects.error());
            auto connections = workspace::connection_profiles_path(config.identifier);
            if (!connections) return std::unexpected(connections.error());
            auto loaded = workspace::load_window_project(windows, *projects, *connections, label);
            if (!loaded) return std::unexpected(loaded.error());
            // Ids are matched against the active project's profiles only. If no listed project has
            // the active id, the loop falls through to the sentence below.
            for (const auto& project : loaded->projects) {
                if (project.id != loaded->active_project_id) continue;
                auto chosen = datagrip::select_datagrip_sources(project.profiles, ids);
                if (!chosen) return std::unexpected(chosen.error());
                return Selection{project.id, std::move(*chosen)};
            }
            return std::unexpected(std::string("This project no longer exists."));
        };
        auto chosen = co_await command::run_blocking_caught(context.runtime, std::move(select));
        // This catches a job that did not finish. The job's own error travels inside `selection`
        // and is answered after the lock is released.
        if (!chosen) co_return command::fail(chosen.error());
        selection = std::move(*chosen);
    }
    if (!selection) co_return command::fail(selection.error());
    // The job owns the identifier and the selection, so it does not depend on the loaded projects
    // or on the lock.
    auto transfer = [identifier = context.config.identifier, selected = std::move(*selection)] {
        return datagrip::transfer_datagrip_credentials(identifier, selected.first, selected.second);
    };
    auto reports = co_await command::run_blocking_caught(context.runtime, std::move(transfer));
    // A transfer that breaks off gets the fixed sentence, and the runner's error text is not
    // passed on.
    if (!reports) co_return command::fail(transfer_unfinished);
    co_return model::write_json_value(*reports);
}

}  // namespace sorvel::ipc
