// The workspace, project and credential commands through the command table,
// on the real runtime, with the application data directory in a temporary
// folder and no desktop shell (so no window can be built).

#include <stdlib.h>

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "../support/call_capture.hpp"
#include "../support/temp_dir.hpp"
#include "../workspace/fixtures.hpp"
#include "model/json_form.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::ipc {
namespace {

// Writes the record with the model's own compact writer and parses the text back, so command
// arguments have the same shape as the model's stored form. The auto parameter lets it take whole
// workspaces, projects and connection configs alike.
nlohmann::json json_of(const auto& record) { return nlohmann::json::parse(model::write_json(record, model::JsonStyle::compact)); }

struct WorkspaceCommands : ::testing::Test {
    testing::TempDir home;
    // Built from home, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path projects = home / "local.sorvel.postgres" / "projects.json";
    std::unique_ptr<app::Application> app;
    std::mutex mutex;
    std::vector<std::string> events;

    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        // The context is generated after XDG_DATA_HOME is set; in the other order the application
        // could settle on the real data directory instead of the temporary one.
        app = std::make_unique<app::Application>(app::generate_app_context());
        // Keeps the event names and drops target and payload. The lock lets an event arrive on
        // another thread while the test reads the list.
        app->events().set_sink([this](const command::EventTarget&, std::string_view event, const command::ReplyJson&) {
            std::lock_guard lock(mutex);
            events.emplace_back(event);
        });
    }
    // Runs the named command as if the given window had sent it. Tests pass another label to act
    // as a second window.
    command::CommandOutcome call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                                 const std::string& window = "main") {
        return testing::call_command(*app, name, std::move(args), window);
    }
    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex);
        // Hands the list over and leaves an empty one behind, so each check sees just the events
        // since the previous call.
        return std::exchange(events, {});
    }
    // Reads the file rather than asking the application, so the checks see what was really
    // persisted. The result is dereferenced unchecked: the file must exist and be readable by
    // then.
    model::WorkspaceState stored() { return *workspace::read_workspace_file(projects); }
    // Seeds the file before the first load, when its folder may not exist yet. The ASSERT needs a
    // void function, and a failure leaves this helper without ending the test that called it.
    void store(const model::WorkspaceState& workspace) {
        std::filesystem::create_directories(projects.parent_path());
        ASSERT_TRUE(workspace::write_workspace_file(projects, workspace));
    }
    nlohmann::json with_project(std::string id, std::string name) { return json_of(testing::project(std::move(id), std::move(name))); }
};

TEST_F(WorkspaceCommands, LoadCreatesTheFirstWorkspaceAndReportsAFailedStartUpImportOnce) {
    // Puts a message where a failed start-up import leaves one; the next load has to report it.
    ASSERT_TRUE(app->state().startup_import_error.message.with([](auto& message) { message = "the file was damaged"; }));
    auto failed = call("load_workspace");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "The pending DataGrip import could not be applied. Your existing project is preserved; retry to open it. "
              "the file was damaged");
    // The refused load stops before it writes a first workspace, so nothing on disk hides the
    // failed import.
    EXPECT_FALSE(std::filesystem::exists(projects));

    // Nothing was reset in between, so this success shows that the first call used the message up.
    auto loaded = call("load_workspace");
    ASSERT_TRUE(loaded) << loaded.error().dump();
    EXPECT_EQ((*loaded)["activeProjectId"], "default");
    EXPECT_EQ((*loaded)["projects"][0]["tabs"][0]["name"], "Query 1");
    // Loading also binds the window to the project it returns, and the refusal below depends on
    // that binding.
    EXPECT_EQ(workspace::window_showing_project(app->state().project_windows, "default"), "main");
    // A second window cannot take the project the first one shows.
    EXPECT_EQ(call("load_workspace", {}, "project-7").error(), "The project is already open in another window.");
}

TEST_F(WorkspaceCommands, SaveStoresOnlyTheWindowsProject) {
    store(testing::workspace_with({testing::project("p1", "Default"), testing::project("p2", "Sales")}));
    ASSERT_TRUE(call("load_workspace"));
    // Differs from the stored workspace in more than a save may change: the projects are in
    // reverse order, both names are new and the version is 7. The checks below show which parts
    // are taken over.
    auto submitted = testing::workspace_with({testing::project("p2", "Changed elsewhere"), testing::project("p1", "Renamed")});
    submitted.version = 7;
    submitted.active_project_id = "p1";
    // Index 1 is p1 here because of the reversed order; in the stored file p1 is index 0.
    submitted.projects[1].tabs[0].sql = "SELECT 'kept';";
    auto saved = call("save_workspace", {{"workspace", json_of(submitted)}});
    ASSERT_TRUE(saved) << saved.error().dump();
    const auto now = stored();
    // The version, the project order and the names keep their stored values. From the window's own
    // project the new tab text is taken, but not the new name.
    EXPECT_EQ(now.version, 1u);
    EXPECT_EQ(now.projects[0].name, "Default");
    EXPECT_EQ(now.projects[0].tabs[0].sql, "SELECT 'kept';");
    EXPECT_EQ(now.projects[1].name, "Sales");
    // The window receives the other projects for its lists only: names and tabs, not their text.
    EXPECT_EQ((*saved)["projects"][1]["tabs"][0]["name"], "Query");
    EXPECT_EQ((*saved)["projects"][1]["tabs"][0]["sql"], "");
    // The empty text above exists in the reply alone. Were it written back, saving one project
    // would erase the queries of the other.
    EXPECT_EQ(now.projects[1].tabs[0].sql, "SELECT 1;");

    submitted.active_project_id = "nothing";
    EXPECT_EQ(call("save_workspace", {{"workspace", json_of(submitted)}}).error(), "No active project was supplied.");
    // This id does exist in the submission, but the window is bound to p1, so it is refused with a
    // different sentence from an unknown id.
    submitted.active_project_id = "p2";
    EXPECT_EQ(call("save_workspace", {{"workspace", json_of(submitted)}}).error(),
              "This project belongs to a different window.");
    // Covers the load, the successful save and both refusals: none of them announces a change to
    // the projects.
    EXPECT_TRUE(take_events().empty());
}

TEST_F(WorkspaceCommands, ATabPathMustBeStoredAlreadyOrChosenInTheRun) {
    auto first = testing::project("p1", "Default");
    // The path is in the file before the load, which is what makes it acceptable later. The test
    // never creates the SQL file, so the path itself is judged and not the file behind it.
    first.tabs[0].path = (home / "stored.sql").string();
    store(testing::workspace_with({first}));
    ASSERT_TRUE(call("load_workspace"));
    auto submitted = testing::workspace_with({first});
    // Sending the stored path back unchanged is accepted; the same submission with another path is
    // refused next.
    ASSERT_TRUE(call("save_workspace", {{"workspace", json_of(submitted)}}));
    submitted.projects[0].tabs[0].path = (home / "elsewhere.sql").string();
    EXPECT_EQ(call("save_workspace", {{"workspace", json_of(submitted)}}).error(),
              "Open the SQL file or use Save As before attaching its path to a project.");
    EXPECT_EQ(stored().projects[0].tabs[0].path, (home / "stored.sql").string());
}

TEST_F(WorkspaceCommands, ProjectCommandsAnnounceCreateRenameAndRemoveButNotSwitch) {
    ASSERT_TRUE(call("load_workspace"));
    // The id p2 is new, so it is the name that is refused, and only a comparison that ignores case
    // can find it taken.
    EXPECT_EQ(call("create_project", {{"project", with_project("p2", "dEFAULT")}, {"separateWindow", false}}).error(),
              "A project with this name or identifier already exists.");
    EXPECT_TRUE(take_events().empty());

    auto created = call("create_project", {{"project", with_project("p2", "Sales")}, {"separateWindow", true}});
    ASSERT_TRUE(created) << created.error().dump();
    // With a separate window requested, the calling window stays on its own project. That the new
    // window cannot be built is a warning inside a successful reply, and the project is stored all
    // the same.
    EXPECT_EQ((*created)["workspace"]["activeProjectId"], "default");
    EXPECT_EQ((*created)["windowWarning"], "The project window could not be opened: Sorvel is not showing windows.");
    EXPECT_EQ(stored().projects.size(), 2u);
    EXPECT_EQ(take_events(), std::vector<std::string>{"projects-changed"});

    // Switching to the project already shown is accepted as well.
    auto same = call("switch_project", {{"id", "default"}});
    ASSERT_TRUE(same) << same.error().dump();
    auto switched = call("switch_project", {{"id", "p2"}});
    ASSERT_TRUE(switched) << switched.error().dump();
    EXPECT_EQ((*switched)["activeProjectId"], "p2");
    EXPECT_EQ(stored().active_project_id, "p2");
    EXPECT_TRUE(take_events().empty());

    // No id is passed: the command acts on the project the window shows, which is p2 since the
    // switch. The new name differs from the old one in case alone, so a project must not count as
    // its own duplicate.
    auto renamed = call("rename_project", {{"name", "SALES"}});
    ASSERT_TRUE(renamed) << renamed.error().dump();
    EXPECT_EQ(stored().projects[1].name, "SALES");
    EXPECT_EQ(take_events(), std::vector<std::string>{"projects-changed"});

    auto removed = call("remove_project");
    ASSERT_TRUE(removed) << removed.error().dump();
    // The window showed the removed project, so the reply moves it to the one that remains.
    EXPECT_EQ((*removed)["activeProjectId"], "default");
    EXPECT_EQ(stored().projects.size(), 1u);
    EXPECT_EQ(take_events(), std::vector<std::string>{"projects-changed"});
    // The last project is refused, and a refusal announces nothing.
    EXPECT_EQ(call("remove_project").error(), "Keep at least one project.");
    EXPECT_TRUE(take_events().empty());
}

TEST_F(WorkspaceCommands, CredentialsAreReachableOnlyForASavedSourceOfTheWindowsProjectAndItsTarget) {
    auto first = testing::project("p1", "Default");
    first.profiles.push_back(testing::profile("db"));
    auto other = testing::project("p2", "Sales");
    other.profiles.push_back(testing::profile("theirs"));
    store(testing::workspace_with({first, other}));
    auto config = json_of(first.profiles[0].config);
    const nlohmann::json secrets = {{"password", "x"}, {"sshPassword", ""}, {"sshPassphrase", ""}};

    // The source "theirs" exists, but in p2, so being saved somewhere is not enough: it must
    // belong to the window's own project.
    EXPECT_EQ(call("load_credentials", {{"profileId", "theirs"}, {"config", config}}).error(),
              "Save this data source in the current project before storing its credentials.");
    auto moved = config;
    // The id is right and the port alone differs, which already makes it another target.
    moved["port"] = 6543;
    EXPECT_EQ(call("save_credentials", {{"profileId", "db"}, {"config", moved}, {"secrets", secrets}}).error(),
              "The credential target differs from the saved data source. Apply the connection settings first.");
    auto spaced = config;
    // Surrounding spaces and letter case in the host do not count as a different target, so this
    // call gets as far as the broker.
    spaced["host"] = "  LOCALHOST ";
    // The check passes; the broker then refuses a caller that is not an installed Sorvel.
    const std::string broker = "The credential broker requires the installed Sorvel application folder.";
    EXPECT_EQ(call("load_credentials", {{"profileId", "db"}, {"config", spaced}}).error(), broker);
    // Deleting passes no config, so there is no target to compare.
    EXPECT_EQ(call("delete_credentials", {{"profileId", "db"}}).error(), broker);
    auto extra = secrets;
    // A field beyond the three known secrets makes the call fail. The wording is left open here.
    extra["fourth"] = "";
    EXPECT_FALSE(call("save_credentials", {{"profileId", "db"}, {"config", config}, {"secrets", extra}}));
}

// A removal that finishes while a credential write waits for the keyring
// leaves the project's id behind; the write, checked before, must not land.
TEST_F(WorkspaceCommands, ACredentialWriteCheckedBeforeARemovalFinishedDoesNotBringItsItemBack) {
    auto first = testing::project("p1", "Default");
    first.profiles.push_back(testing::profile("db"));
    store(testing::workspace_with({first, testing::project("p2", "Sales")}));
    const nlohmann::json args = {{"profileId", "db"},
                                 {"config", json_of(first.profiles[0].config)},
                                 {"secrets", {{"password", "x"}, {"sshPassword", ""}, {"sshPassphrase", ""}}}};
    {
        // Marks p1 as removed by hand while it is still in the file, so the refusal below can come
        // from this mark alone. The block ends the lock before the next command runs.
        auto removed = app->state().project_windows.removed_projects.lock();
        ASSERT_TRUE(removed);
        (*removed)->insert("p1");
    }
    EXPECT_EQ(call("save_credentials", args).error(), "This project no longer exists.");
    // Reading and deleting bring nothing back: they still reach the broker.
    EXPECT_EQ(call("delete_credentials", {{"profileId", "db"}}).error(),
              "The credential broker requires the installed Sorvel application folder.");
}

}  // namespace
}  // namespace sorvel::ipc
