/*
 * Turns each SQL file command into one reply: the file work runs on the blocking pool and its
 * result goes through record_reply. Commands that work on the folders of the window's project
 * first resolve its id and the settings path, and hold the workspace lock until the work has
 * ended. A native dialog is shown without that lock. Opening and saving share the set of
 * authorized paths, which the save task receives together with a test for project files. The last
 * two functions package folder checks as callables for the project commands.
 */
#include "ipc/files.hpp"

#include <exception>
#include <filesystem>

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "ipc/file_choice.hpp"
#include "ipc/record_reply.hpp"
#include "project_sql/folder_changes.hpp"
#include "project_sql/folder_scan.hpp"
#include "project_sql/folder_settings.hpp"
#include "project_sql/project_files.hpp"
#include "project_sql/sql_document.hpp"
#include "workspace/store.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::ipc {
namespace {

namespace fs = std::filesystem;
using command::CommandOutcome;
using Sentence = std::expected<void, std::string>;

// Runs blocking work; `unfinished` answers when it ends without a result.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> blocking(command::CommandContext& context, Work work, const char* unfinished) {
    // Two results are nested here: the outer one tells whether the work ran to its end, the inner
    // one is the work's own expected. An outer error is replaced by `unfinished` and its text
    // dropped, so callers handle a single expected. Work must therefore return an expected whose
    // error can be built from a string.
    auto result = co_await command::run_blocking_caught(context.runtime, std::move(work));
    if (!result) co_return std::invoke_result_t<Work&>(std::unexpected(std::string(unfinished)));
    co_return std::move(*result);
}

// The id of the project the window shows, from projects.json (blocking).
std::expected<std::string, std::string> window_project_id(workspace::ProjectWindows& windows,
                                                          const command::AppConfig& config, const std::string& label) {
    // The first step that fails ends the lookup, and its sentence goes up unchanged. No lock is
    // taken here.
    auto projects = workspace::projects_file_path(config.identifier);
    if (!projects) return std::unexpected(projects.error());
    auto connections = workspace::connection_profiles_path(config.identifier);
    if (!connections) return std::unexpected(connections.error());
    auto loaded = workspace::load_window_project(windows, *projects, *connections, label);
    if (!loaded) return std::unexpected(loaded.error());
    return std::move(loaded->active_project_id);
}

// The window's project id and the settings path, or the first failure.
struct ProjectFolders {
    std::string project_id;
    fs::path settings;
};

// Takes no lock either: a caller that goes on to use the id holds the workspace lock before
// calling. The lookup job refers to `windows` and the config, so both must live until it has been
// awaited; the label is copied.
asio::awaitable<std::expected<ProjectFolders, std::string>> project_folders(command::CommandContext& context,
                                                                           workspace::ProjectWindows& windows) {
    auto find = [&windows, &config = context.config, label = context.window_label] {
        return window_project_id(windows, config, label);
    };
    auto id = co_await blocking(context, std::move(find), "Project windows are unavailable.");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto settings = project_sql::sql_folders_file_path(context.config.identifier);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return ProjectFolders{std::move(*id), std::move(*settings)};
}

// Under the workspace lock: resolves the window's project and runs
// work(project) on the blocking pool.
template <class Work>
asio::awaitable<CommandOutcome> with_project_folders(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                    Work work, const char* unfinished) {
    // `held` lives until the coroutine returns, so one hold of the lock spans both the lookup and
    // the work. Releasing it in between would let another holder change the window's project after
    // its id was read.
    auto held = co_await windows.workspace.lock();
    auto project = co_await project_folders(context, windows);
    if (!project) co_return command::fail(project.error());
    // The job owns the callable and the folders, so neither depends on this frame. It is mutable
    // because `work` is called as a non-const object.
    auto job = [work = std::move(work), project = std::move(*project)]() mutable { return work(project); };
    auto result = co_await blocking(context, std::move(job), unfinished);
    co_return record_reply(result);
}

}  // namespace

asio::awaitable<CommandOutcome> open_sql_file(command::CommandContext& context, project_sql::AuthorizedSqlPaths& authorized) {
    auto choice = co_await run_file_dialog(context, FileDialogKind::open_sql_file);
    if (!choice) co_return command::fail(choice.error());
    // An empty choice means the dialog was closed without a file. That is no failure, so the
    // answer is a plain null.
    if (!*choice) co_return command::ReplyJson(nullptr);
    // No project is involved, hence no workspace lock; the task gets the authorized paths by
    // reference.
    auto read = [&authorized, chosen = std::move(**choice)] { return project_sql::open_sql_file_task(chosen, authorized); };
    auto result = co_await blocking(context, std::move(read), "The selected SQL file could not be read.");
    co_return record_reply(result);
}

asio::awaitable<CommandOutcome> save_sql_file(command::CommandContext& context, workspace::ProjectWindows& windows,
                                              project_sql::ProjectSqlFolders& folders,
                                              project_sql::AuthorizedSqlPaths& authorized, std::optional<std::string> path,
                                              std::string sql, std::optional<project_sql::SqlFileBaseline> baseline) {
    // Runs before any dialog, so the user is not asked to pick a place for text that would then be
    // refused.
    if (auto sizes = project_sql::check_sql_file_sizes(sql, std::nullopt); !sizes) co_return command::fail(sizes.error());
    // The second field tells the task whether the path comes from the dialog. It has to be taken
    // from `path` now, because request.path is filled in later: no path starts as "" and true,
    // while "a.sql" gives "a.sql" and false.
    project_sql::SaveSqlFileRequest request{path.value_or(""), !path, std::move(sql), std::move(baseline)};
    if (!path) {
        auto choice = co_await run_file_dialog(context, FileDialogKind::save_sql_file);
        if (!choice) co_return command::fail(choice.error());
        if (!*choice) co_return command::ReplyJson(nullptr);
        request.path = (*choice)->native();
    }
    // Errors on the way to the project's folders only mean "not a project file".
    auto is_project_file = [&windows, &folders, &config = context.config, label = context.window_label](const std::string& file) {
        // Called from inside the save job, so this blocking lookup stays on the pool.
        auto id = window_project_id(windows, config, label);
        auto settings = project_sql::sql_folders_file_path(config.identifier);
        if (!id || !settings) return false;
        auto member = project_sql::is_project_sql_file(folders, *settings, *id, file);
        // `member` is the expected and `*member` its answer, so a check that failed counts as a
        // no.
        return member && *member;
    };
    auto save = [request = std::move(request), is_project_file, &authorized]() {
        return project_sql::save_sql_file_task(request, {is_project_file, authorized});
    };
    auto result = co_await blocking(context, std::move(save), "The SQL file could not be saved.");
    co_return record_reply(result);
}

asio::awaitable<CommandOutcome> read_project_sql_file(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                      project_sql::ProjectSqlFolders& folders,
                                                      project_sql::AuthorizedSqlPaths& authorized, std::string path) {
    // A file the user opened stays theirs for the run: its tab keeps its path
    // (and the workspace saves) even after its folder leaves the project.
    auto read = [&folders, &authorized, path = std::move(path)](const ProjectFolders& project) {
        auto content = project_sql::read_project_sql_file_task(folders, project.settings, project.project_id, path);
        // Only a successful read authorizes, and the path recorded is the one the read reports,
        // which need not be spelled like the one asked for.
        if (content) platform::authorize_path(authorized, content->path);
        return content;
    };
    // data() carries no length, so this constant must end in a null character: the sentence is
    // built from a bare pointer.
    co_return co_await with_project_folders(context, windows, std::move(read), project_sql::project_sql_file_unreadable.data());
}

asio::awaitable<CommandOutcome> project_sql_files(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                  project_sql::ProjectSqlFolders& folders,
                                                  std::optional<std::vector<std::string>> open_paths) {
    // A missing list is treated like an empty one: no open paths to check.
    auto scan = [&folders, open = open_paths.value_or(std::vector<std::string>{})](const ProjectFolders& project) {
        return project_sql::check_open_sql_paths(folders, project.project_id, project.settings, open);
    };
    co_return co_await with_project_folders(context, windows, std::move(scan), project_sql::scan_unfinished.data());
}

asio::awaitable<CommandOutcome> add_project_sql_folder(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                       project_sql::ProjectSqlFolders& folders) {
    // The project the dialog was opened for. If the window shows A now and B once the dialog
    // closes, the command fails instead of adding the folder to B.
    std::string before;
    {
        auto held = co_await windows.workspace.lock();
        auto project = co_await project_folders(context, windows);
        if (!project) co_return command::fail(project.error());
        before = std::move(project->project_id);
    }
    // The lock is free while the dialog is open: the user may go on working.
    std::optional<DialogChoice> choice;
    // An exception leaves `choice` empty, which the next check turns into a sentence. Otherwise it
    // holds either the dialog's error or an optional path.
    try {
        choice = co_await run_file_dialog(context, FileDialogKind::add_project_sql_folder);
    } catch (const std::exception&) {
    }
    if (!choice) co_return command::fail("The SQL folder chooser could not finish.");

    auto held = co_await windows.workspace.lock();
    auto project = co_await project_folders(context, windows);
    if (!project) co_return command::fail(project.error());
    // Compared under the second hold of the lock, which then lasts until the folder has been
    // added, so the answer stays true for the work.
    if (project->project_id != before) co_return command::fail("The project changed while choosing its SQL folder.");
    // Looked at only now, so a changed project is reported ahead of a dialog error.
    if (!*choice) co_return command::fail(choice->error());
    std::optional<std::string> chosen;
    // A closed dialog is not answered with null here: `chosen` stays empty and the add body
    // decides the reply.
    if (**choice) chosen = (**choice)->native();
    auto add = [&folders, project = std::move(*project), chosen = std::move(chosen)] {
        return project_sql::add_project_sql_folder_body(folders, project.project_id, project.settings, chosen);
    };
    auto result = co_await blocking(context, std::move(add), "The project SQL folder could not be added.");
    co_return record_reply(result);
}

asio::awaitable<CommandOutcome> remove_project_sql_folder(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                          project_sql::ProjectSqlFolders& folders, std::string path) {
    // The path is passed on as received; finding the folder it belongs to is left to the body.
    auto remove = [&folders, path = std::move(path)](const ProjectFolders& project) {
        return project_sql::remove_project_sql_folder_body(folders, project.project_id, project.settings, path);
    };
    co_return co_await with_project_folders(context, windows, std::move(remove), "The project SQL folder could not be removed.");
}

// The callable copies the identifier, so it may outlive `config`, but `folders` must outlive the
// callable. Unlike the test made for saving, it hands errors to its caller instead of answering
// false.
ProjectFileCheck project_file_check(project_sql::ProjectSqlFolders& folders, const command::AppConfig& config) {
    return [&folders, identifier = config.identifier](const std::string& project_id,
                                                       const std::string& path) -> std::expected<bool, std::string> {
        auto settings = project_sql::sql_folders_file_path(identifier);
        if (!settings) return std::unexpected(settings.error());
        return project_sql::is_project_sql_file(folders, *settings, project_id, path);
    };
}

// Best effort: the callable returns nothing, so neither a missing settings path nor a failed
// forget reaches the caller. `folders` must outlive it here too.
ProjectFoldersRemoval project_folders_removal(project_sql::ProjectSqlFolders& folders, const command::AppConfig& config) {
    return [&folders, identifier = config.identifier](const std::string& project_id) {
        if (auto settings = project_sql::sql_folders_file_path(identifier)) {
            (void)project_sql::forget_project_sql_folders(folders, *settings, project_id);
        }
    };
}

}  // namespace sorvel::ipc
