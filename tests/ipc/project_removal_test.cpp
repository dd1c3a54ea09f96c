// The compensation of a project removal: the order of the keyring steps, and
// what is written back when a delete or projects.json's write fails. The
// keyring here is a map behind the same call the broker client answers; the
// real broker and Secret Service are driven by the keyring tests and the
// end-to-end removal.

#include <gtest/gtest.h>

#include <map>

#include "../support/temp_dir.hpp"
#include "../support/unwritable_dir.hpp"
#include "../workspace/fixtures.hpp"
#include "ipc/workspace/project_removal.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::ipc {
namespace {

using secret_sources::BrokerOperation;

// Removes project p2 from workspace files in a temporary folder, with a map in place of the
// keyring, and checks the two stores together. The task reads the secret of each profile, deletes
// those it found and then writes projects.json without the project. When a delete or that write
// fails, the deleted secrets are written back from the values read at the start. Keyring logs its
// calls in order and can refuse writes or one delete, while UnwritableDir makes the file write
// fail.
constexpr const char* identifier = "local.sorvel.postgres";

struct Keyring {
    // Keyed by the account text, a JSON array of project id and profile id such as ["p2","a"].
    std::map<std::string, std::string> items;
    std::vector<std::string> calls;
    // Counts down with each refused write, so 1 refuses the first restoration and lets the later
    // ones through.
    int failing_writes = 0;
    std::optional<std::string> failing_delete;

    // The returned function holds a pointer to this object, so the Keyring has to outlive the task
    // that uses it.
    KeyringCall call() {
        return [this](BrokerOperation operation, const secret_sources::CredentialIdentity& identity,
                      const std::optional<std::string>& data) -> secret_sources::BrokerResult {
            // Logged before the outcome is decided, so refused calls appear in the list as well.
            calls.push_back(std::string(secret_sources::operation_name(operation)) + " " + identity.account);
            switch (operation) {
                case BrokerOperation::read:
                    if (auto found = items.find(identity.account); found != items.end()) return found->second;
                    // A missing item is a success without a value, not an error; the removal reads
                    // on and has nothing to delete for that profile.
                    return std::nullopt;
                case BrokerOperation::remove:
                    // An unset failing_delete compares unequal to every account, so by default no
                    // delete is refused.
                    if (failing_delete == identity.account) return std::unexpected(std::string("The keyring is locked."));
                    items.erase(identity.account);
                    return std::nullopt;
                case BrokerOperation::write:
                    if (failing_writes > 0) {
                        --failing_writes;
                        return std::unexpected(std::string("The keyring refused the item."));
                    }
                    items[identity.account] = *data;
                    return std::nullopt;
            }
            return std::nullopt;
        };
    }
};

struct ProjectRemoval : ::testing::Test {
    testing::TempDir dir;
    workspace::WorkspaceFiles files{dir / "projects.json", dir / "connections.json"};
    workspace::ProjectWindows windows;
    Keyring keyring;

    void SetUp() override {
        auto sales = testing::project("p2", "Sales");
        for (const char* id : {"a", "b", "c", "d"}) sales.profiles.push_back(testing::profile(id));
        ASSERT_TRUE(workspace::write_workspace_file(files.projects,
                                                    testing::workspace_with({testing::project("p1", "Default"), sales})));
        // The window's label and the project's id differ: project-1 shows p2, and the removal
        // finds its project through this binding.
        ASSERT_TRUE(workspace::register_project_window(windows, "project-1", "p2"));
        // Profile d gets no secret, which covers the missing item. For id a the raw strings join
        // to ["p2","a"].
        for (const char* id : {"a", "b", "c"}) keyring.items[std::string(R"(["p2",")") + id + R"("])"] = id + std::string("-secret");
        // Same profile id under another project. It must survive, which shows that items are
        // matched by project and profile together.
        keyring.items[R"(["p1","a"])"] = "other project";
    }
    auto remove() { return remove_project_task(windows, files, identifier, "project-1", keyring.call()); }
    // SetUp stores two projects, so a single one left means that p2 is gone.
    bool removed_p2() {
        auto stored = workspace::read_workspace_file(files.projects);
        return stored && stored->projects.size() == 1;
    }
};

TEST_F(ProjectRemoval, ReadsEveryItemBeforeDeletingAnyAndForgetsTheProject) {
    auto removed = remove();
    ASSERT_TRUE(removed) << removed.error();
    ASSERT_TRUE(*removed);
    EXPECT_EQ((*removed)->active_project_id, "p1");
    EXPECT_TRUE(removed_p2());
    EXPECT_EQ(keyring.items, (std::map<std::string, std::string>{{R"(["p1","a"])", "other project"}}));
    // Four reads come first, then three deletes. Were reads and deletes mixed, a read failing
    // halfway would find secrets already gone. There is no delete for d, whose read found nothing.
    EXPECT_EQ(keyring.calls,
              (std::vector<std::string>{R"(read ["p2","a"])", R"(read ["p2","b"])", R"(read ["p2","c"])", R"(read ["p2","d"])",
                                        R"(delete ["p2","a"])", R"(delete ["p2","b"])", R"(delete ["p2","c"])"}));
    auto tombstones = windows.removed_projects.lock();
    ASSERT_TRUE(tombstones);
    // The removed id is remembered next to the windows, so the process can still tell that p2 was
    // removed after its entry left the file.
    EXPECT_TRUE((*tombstones)->contains("p2"));
}

TEST_F(ProjectRemoval, AFailedWriteOfProjectsJsonPutsEveryItemBack) {
    const auto before = keyring.items;
    // Made after SetUp, which still has to write projects.json into this folder.
    testing::UnwritableDir refusing(dir.path());
    if (!refusing.active()) GTEST_SKIP() << "this file system cannot refuse writes";
    auto removed = remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Could not create a temporary project workspace file.");
    EXPECT_EQ(keyring.items, before);
    EXPECT_FALSE(removed_p2());
}

TEST_F(ProjectRemoval, NamesHowManyItemsCouldNotBePutBack) {
    testing::UnwritableDir refusing(dir.path());
    if (!refusing.active()) GTEST_SKIP() << "this file system cannot refuse writes";
    // The file write fails first, then the restoration of a, the first item put back. The checks
    // below show that b is still restored, so one refusal is counted and does not stop the rest.
    keyring.failing_writes = 1;
    auto removed = remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "Could not create a temporary project workspace file. Credential restoration also failed for 1 keyring entries. Unlock "
              "your login keyring and restore those credentials before restarting Sorvel. The keyring refused the item.");
    EXPECT_FALSE(keyring.items.contains(R"(["p2","a"])"));
    EXPECT_TRUE(keyring.items.contains(R"(["p2","b"])"));
}

TEST_F(ProjectRemoval, AFailedDeleteRestoresWhatWasDeletedAndKeepsTheProject) {
    // By the time b is refused, a has been deleted and c has not been reached. Putting a back is
    // therefore enough to match the copy taken before.
    keyring.failing_delete = R"(["p2","b"])";
    const auto before = keyring.items;
    auto removed = remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "The keyring is locked.");
    EXPECT_EQ(keyring.items, before);
    EXPECT_FALSE(removed_p2());
}

TEST_F(ProjectRemoval, TheOnlyProjectIsKeptWithoutTouchingTheKeyring) {
    // Overwrites the file with p2 alone. The refusal must come before the first read, so the call
    // log stays empty.
    ASSERT_TRUE(workspace::write_workspace_file(files.projects, testing::workspace_with({testing::project("p2", "Sales")})));
    EXPECT_EQ(remove().error(), "Keep at least one project.");
    EXPECT_TRUE(keyring.calls.empty());
}

}  // namespace
}  // namespace sorvel::ipc
