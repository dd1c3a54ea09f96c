// The SQL file, project folder and project package commands through the
// command table on the real runtime. The native dialog is answered by a
// presenter standing in for the shell (the GTK dialog itself is driven in the
// end-to-end tests), with the application data directory in a temporary folder.

#include <stdlib.h>

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "../workspace/fixtures.hpp"
#include "app/application.hpp"
#include "support/call_capture.hpp"
#include "model/json_form.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::ipc {
namespace {

namespace fs = std::filesystem;
using command::FileDialogAnswer;
using command::FileDialogRequest;
using nlohmann::json;

// Runs the SQL file, folder, package and workspace commands on a real application whose data
// directory lies in a temporary folder. A test queues dialog answers, calls a command, then
// compares the JSON reply, the dialog requests recorded in shown and the files on disk. The
// presenter hands out one queued answer per dialog, first in first out. State carries over between
// the calls of a test: a path picked in a dialog can later be saved without one, and a window
// stays bound to its project.
FileDialogAnswer chosen(const fs::path& path) { return {FileDialogAnswer::Outcome::chosen, path}; }
// A default-built answer is a dismissed dialog. The presenter depends on this too: with nothing
// queued it passes on an untouched answer, so an unexpected dialog counts as cancelled instead of
// blocking the command.
FileDialogAnswer cancelled() { return {}; }
FileDialogAnswer not_local() { return {FileDialogAnswer::Outcome::not_local, {}}; }

struct FileCommands : ::testing::Test {
    testing::TempDir home;
    // Resolved once here because the commands answer resolved paths: if the temporary folder were
    // reached through a symlink, the expected strings would not match. home must stay declared
    // above, since members are built in order.
    fs::path base = fs::canonical(home.path());
    // Has to be the directory the application works in below XDG_DATA_HOME: SetUp puts
    // projects.json here, and the tests look here for the folder list the commands write.
    fs::path data = base / "local.sorvel.postgres";
    std::unique_ptr<app::Application> app;
    // Held by the presenter while it records a request and takes an answer. The test body touches
    // the same two containers between calls, when no dialog is open.
    std::mutex mutex;
    std::deque<FileDialogAnswer> answers;
    std::vector<FileDialogRequest> shown;
    std::function<void()> while_open;  // runs while the dialog is "open"

    void SetUp() override {
        ::setenv("XDG_DATA_HOME", base.c_str(), 1);
        // Built here and not as a plain member, because XDG_DATA_HOME has to be set before the
        // application can look for its data directory; a member would be built before SetUp runs.
        app = std::make_unique<app::Application>(app::generate_app_context());
        app->file_dialogs().set_presenter([this](FileDialogRequest request, std::function<void(FileDialogAnswer)> done) {
            FileDialogAnswer answer;
            {
                std::lock_guard lock(mutex);
                shown.push_back(std::move(request));
                if (!answers.empty()) {
                    answer = std::move(answers.front());
                    answers.pop_front();
                }
            }
            // Runs after the lock is released and before done, so the command is still waiting for
            // its dialog while the hook changes state beneath it.
            if (while_open) while_open();
            done(std::move(answer));
        });
        // Two projects, so that a test can bind a window to the one that is not active.
        auto workspace = sorvel::testing::workspace_with({sorvel::testing::project("p1", "One"), sorvel::testing::project("p2", "Two")});
        ASSERT_TRUE(workspace::write_workspace_file(data / "projects.json", workspace));
    }

    void answer(FileDialogAnswer next) { answers.push_back(std::move(next)); }

    command::CommandOutcome call(const std::string& name, json args = json::object(), const std::string& window = "main") {
        return sorvel::testing::call_command(*app, name, std::move(args), window);
    }
};

TEST_F(FileCommands, OpenedFilesSaveWithoutADialogAndSaveAsAsksWithThePreset) {
    // The first three bytes are a UTF-8 byte order mark, and the sql expected below starts at
    // "select", so opening drops it. A hex escape runs on through any following hex digits; the
    // "s" ends it here, but text starting with a to f would be swallowed.
    sorvel::testing::write_file(base / "q.sql", "\xEF\xBB\xBFselect 1");
    answer(chosen(base / "q.sql"));
    auto opened = call("open_sql_file");
    ASSERT_TRUE(opened) << opened.error().dump();
    // Comparing the dumped text holds the reply to this order of members as well as to its values.
    EXPECT_EQ(opened->dump(), command::ReplyJson({{"path", (base / "q.sql").string()}, {"name", "q.sql"}, {"sql", "select 1"}}).dump());
    EXPECT_EQ(shown.back().title, "Open SQL file");
    EXPECT_EQ(shown.back().kind, FileDialogRequest::Kind::open_file);

    // The baseline repeats the path and text that open_sql_file answered, so it carries no byte
    // order mark either.
    auto saved = call("save_sql_file", {{"path", (base / "q.sql").string()}, {"sql", "select 2"},
                                        {"baseline", {{"path", (base / "q.sql").string()}, {"sql", "select 1"}}}});
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), command::ReplyJson({{"path", (base / "q.sql").string()}, {"name", "q.sql"}}).dump());
    // Still the single dialog of the open: choosing the file there was enough to allow saving to
    // it.
    EXPECT_EQ(shown.size(), 1u);

    answer(chosen(base / "new.sql"));
    // A null path is what makes this a Save As; the destination then comes from the dialog.
    auto saved_as = call("save_sql_file", {{"path", nullptr}, {"sql", "select 3"}, {"baseline", nullptr}});
    ASSERT_TRUE(saved_as) << saved_as.error().dump();
    // A reference into the vector, good only until the next dialog is recorded. Checks on it
    // belong before any call that opens another.
    const auto& save_dialog = shown.back();
    EXPECT_EQ(save_dialog.kind, FileDialogRequest::Kind::save_file);
    EXPECT_EQ(save_dialog.title, "Save SQL file");
    EXPECT_EQ(save_dialog.suggested_name, "query.sql");
    ASSERT_EQ(save_dialog.filters.size(), 1u);
    EXPECT_EQ(save_dialog.filters[0].name, "SQL");
    EXPECT_EQ(save_dialog.filters[0].patterns, std::vector<std::string>{"*.sql"});
    EXPECT_EQ(save_dialog.window_label, "main");
    EXPECT_EQ(sorvel::testing::read_file(base / "new.sql"), "select 3");
    // Authorized by the Save As: the next Save needs no dialog, in any window.
    EXPECT_TRUE(call("save_sql_file", {{"path", (base / "new.sql").string()}, {"sql", "select 4"}}, "project-9"));
}

TEST_F(FileCommands, DismissedAndUnusableDialogs) {
    answer(cancelled());
    // A dismissed dialog is a success with a null reply, so the interface can tell it from the
    // unusable choice below, which is an error.
    EXPECT_EQ(*call("open_sql_file"), nullptr);
    answer(not_local());
    EXPECT_EQ(call("open_sql_file").error(), "The selected SQL file is unavailable.");
    answer(cancelled());
    EXPECT_EQ(*call("save_sql_file", {{"path", nullptr}, {"sql", "x"}}), nullptr);
    answer(not_local());
    EXPECT_EQ(call("save_sql_file", {{"path", nullptr}, {"sql", "x"}}).error(), "The selected SQL destination is unavailable.");
    const std::size_t before = shown.size();
    // 2 MiB is 2 * 1024 * 1024 = 2,097,152 bytes, so this text is one byte too long.
    EXPECT_EQ(call("save_sql_file", {{"path", nullptr}, {"sql", std::string(2'097'153, 'x')}}).error(),
              "SQL files must be 2 MiB or smaller.");
    EXPECT_EQ(shown.size(), before);  // refused before any dialog
    // With a path given no dialog is shown, and x.sql was neither opened nor chosen before nor
    // lies in a project folder, so the save is refused.
    EXPECT_EQ(call("save_sql_file", {{"path", (base / "x.sql").string()}, {"sql", "x"}}).error(),
              "Use Save As to choose this SQL file destination.");
}

TEST_F(FileCommands, FoldersAreAddedListedReadAndRemoved) {
    fs::create_directories(base / "sql" / "sub");
    sorvel::testing::write_file(base / "sql" / "sub" / "a.sql", "select 'a'");
    answer(cancelled());
    auto unchanged = call("add_project_sql_folder");
    ASSERT_TRUE(unchanged) << unchanged.error().dump();
    // Unlike the file commands, a cancelled folder dialog answers the current listing, here with
    // no roots. The check below shows that the folder list is not even created for it.
    EXPECT_EQ((*unchanged)["roots"], json::array());
    EXPECT_FALSE(fs::exists(data / "project-sql-folders.json"));
    EXPECT_EQ(shown.back().kind, FileDialogRequest::Kind::choose_folder);
    EXPECT_EQ(shown.back().title, "Add project SQL folder");

    answer(chosen(base / "sql"));
    auto added = call("add_project_sql_folder");
    ASSERT_TRUE(added) << added.error().dump();
    EXPECT_EQ((*added)["projectId"], "p1");
    EXPECT_EQ((*added)["roots"], json::array({(base / "sql").string()}));
    // The file lies one level down in sub, so the listing descends into subfolders.
    EXPECT_EQ((*added)["files"][0]["path"], (base / "sql" / "sub" / "a.sql").string());
    // Readable and writable by the owner alone.
    EXPECT_EQ(sorvel::testing::mode_of(data / "project-sql-folders.json"), 0600u);

    // The same file is now reachable by two paths. A tab may hold the one through the link, so the
    // reply's aliases map each such open path to the resolved path used in files.
    fs::create_directory_symlink(base / "sql", base / "alias");
    auto listed = call("project_sql_files", {{"openPaths", {(base / "alias" / "sub" / "a.sql").string()}}});
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["aliases"][(base / "alias" / "sub" / "a.sql").string()], (base / "sql" / "sub" / "a.sql").string());
    EXPECT_TRUE(call("project_sql_files", {{"openPaths", nullptr}}));

    auto read = call("read_project_sql_file", {{"path", (base / "sql" / "sub" / "a.sql").string()}});
    ASSERT_TRUE(read) << read.error().dump();
    EXPECT_EQ(read->dump(), command::ReplyJson({{"projectId", "p1"}, {"path", (base / "sql" / "sub" / "a.sql").string()}, {"name", "a.sql"},
                                  {"sql", "select 'a'"}}).dump());
    // A project file saves without a dialog; another project's window cannot reach it.
    EXPECT_TRUE(call("save_sql_file", {{"path", (base / "sql" / "sub" / "new.sql").string()}, {"sql", "select 'new'"}}));
    // project-3 is bound to p2, which has no folders, so the path that main has just read is
    // refused there. The folder belongs to the project, not to the application.
    ASSERT_TRUE(workspace::register_project_window(app->state().project_windows, "project-3", "p2"));
    EXPECT_EQ(call("read_project_sql_file", {{"path", (base / "sql" / "sub" / "a.sql").string()}}, "project-3").error(),
              "The SQL file is outside this project's configured folders.");

    auto removed = call("remove_project_sql_folder", {{"path", (base / "sql").string()}});
    ASSERT_TRUE(removed);
    EXPECT_EQ((*removed)["roots"], json::array());
    EXPECT_EQ((*removed)["aliases"], json::object());

    // The tab opened on a.sql before its folder went still saves with the project.
    auto open_tab = sorvel::testing::workspace_with({sorvel::testing::project("p1", "One")});
    open_tab.projects[0].tabs[0].path = (base / "sql" / "sub" / "a.sql").string();
    auto saved = call("save_workspace", {{"workspace", json::parse(model::write_json(open_tab, model::JsonStyle::compact))}});
    EXPECT_TRUE(saved) << saved.error().dump();
    // Same folder, but this file was never read, saved or chosen, and the folder itself is no
    // longer part of p1. Nothing is left that would allow its path, whereas a.sql was read above.
    open_tab.projects[0].tabs[0].path = (base / "sql" / "sub" / "never-opened.sql").string();
    EXPECT_EQ(call("save_workspace", {{"workspace", json::parse(model::write_json(open_tab, model::JsonStyle::compact))}}).error(),
              "Open the SQL file or use Save As before attaching its path to a project.");
}

TEST_F(FileCommands, AProjectSwitchDuringTheFolderDialogChangesNothing) {
    fs::create_directories(base / "sql");
    answer(chosen(base / "sql"));
    // Rebinds main from p1 to p2 while the dialog is open. The folder was chosen for p1, so adding
    // it to whichever project the window has afterwards would put it in the wrong one.
    while_open = [this] {
        auto& windows = app->state().project_windows;
        workspace::unregister_project_window(windows, "main");
        (void)workspace::register_project_window(windows, "main", "p2");
    };
    ASSERT_TRUE(call("project_sql_files"));  // binds "main" to the active project p1
    EXPECT_EQ(call("add_project_sql_folder").error(), "The project changed while choosing its SQL folder.");
    // The refusal comes before anything is stored, so neither project gains the folder.
    EXPECT_FALSE(fs::exists(data / "project-sql-folders.json"));
}

TEST_F(FileCommands, PackagesTravelThroughTheirDialogs) {
    auto project = sorvel::testing::project("p1", "Sales");
    project.profiles.push_back(sorvel::testing::profile("s1"));
    // A recognisable value to search for in the exported file. The tab path set next is the other
    // piece that must not survive the journey.
    project.profiles[0].config.password = "hunter2";
    project.tabs[0].path = (base / "q.sql").string();
    json package = {{"format", "sorvel-project"}, {"version", 1},
                    {"project", json::parse(model::write_json(project, model::JsonStyle::compact))},
                    {"preferences", {{"theme", "light"}}}};
    answer(cancelled());
    // Export answers whether a file was written, so cancelling gives false; a cancelled import
    // further down gives null, having no package to return.
    EXPECT_EQ(*call("export_project_package", {{"package", package}}), false);
    answer(chosen(base / "sales.sorvel"));
    EXPECT_EQ(*call("export_project_package", {{"package", package}}), true);
    EXPECT_EQ(shown.back().title, "Export Sorvel project");
    EXPECT_EQ(shown.back().suggested_name, "project.sorvel");
    EXPECT_EQ(sorvel::testing::mode_of(base / "sales.sorvel"), 0600u);
    // npos means that the password appears nowhere in the file's text, under any member.
    EXPECT_EQ(sorvel::testing::read_file(base / "sales.sorvel").find("hunter2"), std::string::npos);

    answer(chosen(base / "sales.sorvel"));
    auto imported = call("import_project_package");
    ASSERT_TRUE(imported) << imported.error().dump();
    EXPECT_EQ((*imported)["project"]["id"], "p1");
    // The path pointed into this machine's folders; after the round trip the tab is still there
    // but no longer attached to a file.
    EXPECT_EQ((*imported)["project"]["tabs"][0]["path"], nullptr);
    EXPECT_EQ(shown.back().filters[0].patterns, (std::vector<std::string>{"*.sorvel", "*.json"}));
    answer(not_local());
    EXPECT_EQ(call("import_project_package").error(), "The project file is unavailable.");
    answer(cancelled());
    EXPECT_EQ(*call("import_project_package"), nullptr);

    // The unsupported version must be refused before a dialog opens, so the number of recorded
    // dialogs may not change. No answer is queued for it either.
    const std::size_t before = shown.size();
    package["version"] = 2;
    EXPECT_EQ(call("export_project_package", {{"package", package}}).error(), "This Sorvel project format is not supported.");
    EXPECT_EQ(shown.size(), before);
}

}  // namespace
}  // namespace sorvel::ipc
