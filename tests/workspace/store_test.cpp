/*
 * Exercises loading and saving the project workspace and the connection profiles against real
 * files in a temporary folder. The tests arrange the disk with plain files, folders, FIFOs and
 * links, call the loaders and writers, and compare the answer or the exact error sentence. Refused
 * operations are also checked for what they leave behind: the old file or link in place and no
 * temporary file beside it. The loader takes both paths because a first run seeds the workspace
 * from the saved profiles. The last tests add window bindings, through which one stored workspace
 * is seen with a different active project.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "fixtures.hpp"
#include "model/json_form.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::workspace {
namespace {

using testing::names_with_prefix;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* unreadable = "Could not read the saved project workspace.";
constexpr const char* too_large = "The project workspace exceeds the 32 MiB storage limit.";

// The same form the writer stores, so a test can compare file bytes with it or write a valid file
// without going through the writer.
std::string pretty(const model::WorkspaceState& w) { return model::write_json(w, model::JsonStyle::pretty); }

// The paths derive from dir and data, so the members must keep this order. The data folder is
// named but not created: tests that put files there directly create it first, the others rely on
// the loader or writer to do so.
struct StoreTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path data = dir / "local.sorvel.postgres";
    std::filesystem::path projects = data / "projects.json";
    std::filesystem::path connections = data / "connections.json";
};

// With neither file present, the loader makes up a workspace with one project and one tab, stores
// it and answers it.
TEST_F(StoreTest, FirstRunWritesTheFirstWorkspaceOwnerOnly) {
    auto loaded = load_workspace_state(projects, connections);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->projects.size(), 1u);
    const auto& p = loaded->projects[0];
    EXPECT_EQ(loaded->version, 1u);
    EXPECT_EQ(loaded->active_project_id, "default");
    EXPECT_EQ(p.id, "default");
    EXPECT_EQ(p.name, "Default");
    EXPECT_TRUE(p.profiles.empty());
    EXPECT_TRUE(p.history.empty());
    EXPECT_FALSE(p.sidebar_width);
    EXPECT_TRUE(p.schema_cache.empty());
    EXPECT_EQ(p.active_tab_id, "default-query");
    ASSERT_EQ(p.tabs.size(), 1u);
    model::ProjectTab expected_tab;
    expected_tab.id = "default-query";
    expected_tab.name = "Query 1";
    expected_tab.sql = "SELECT current_database(), current_user;\n";
    // The saved text equals the draft, so the first tab starts with nothing unsaved.
    expected_tab.saved_sql = expected_tab.sql;
    EXPECT_EQ(p.tabs[0], expected_tab);

    std::string stored = read_file(projects);
    // What is answered and what is stored must agree byte for byte. The text ends at the closing
    // brace, without a final newline.
    EXPECT_EQ(stored, pretty(*loaded));
    EXPECT_TRUE(stored.starts_with("{\n  \"version\": 1,\n  \"activeProjectId\": \"default\",\n"));
    EXPECT_TRUE(stored.ends_with("\n}"));
    EXPECT_EQ(testing::mode_of(projects), 0600u);
    // The loader created this folder itself, and it too is closed to other users.
    EXPECT_EQ(testing::mode_of(data), 0700u);
    EXPECT_TRUE(names_with_prefix(data, ".projects-").empty());
    EXPECT_FALSE(std::filesystem::exists(connections));  // never created by the first run

    // Now the file exists, so this load reads it back and must give the same workspace.
    auto again = load_workspace_state(projects, connections);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *loaded);
}

TEST_F(StoreTest, FirstRunTakesTheSavedProfilesWithoutPasswords) {
    auto source = testing::profile("pg");
    source.config.password = "secret";
    // The profiles are there before projects.json, which is what a first run takes them from.
    ASSERT_TRUE(write_connection_profiles(connections, {source}));
    auto loaded = load_workspace_state(projects, connections);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->projects[0].profiles.size(), 1u);
    EXPECT_EQ(loaded->projects[0].profiles[0].config.password, "");
}

TEST_F(StoreTest, FirstRunWithInvalidProfilesWritesNothing) {
    std::filesystem::create_directories(data);
    // Valid JSON of the wrong shape. The first run must stop before it writes projects.json, since
    // later loads would find that file and no longer look to the profiles for a start.
    write_file(connections, "{\"not\": \"a list\"}");
    EXPECT_EQ(load_workspace_state(projects, connections).error(), "Saved connection profiles are invalid.");
    EXPECT_FALSE(std::filesystem::exists(projects));
}

TEST_F(StoreTest, WhatIsNotARegularFileIsUnreadableAndNeverReplaced) {
    std::filesystem::create_directories(data);
    // A FIFO nobody writes to: a blocking open would hang here for ever.
    ASSERT_EQ(::mkfifo(projects.c_str(), 0600), 0);
    EXPECT_EQ(load_workspace_state(projects, connections).error(), unreadable);
    EXPECT_EQ(read_workspace_file(projects).error(), unreadable);
    std::filesystem::remove(projects);
    // A folder in place of the file gets the same sentence and must still be a folder afterwards;
    // the loader may not treat it as a first run.
    std::filesystem::create_directory(projects);
    EXPECT_EQ(load_workspace_state(projects, connections).error(), unreadable);
    EXPECT_TRUE(std::filesystem::is_directory(projects));
    // A missing file is an error for the plain reader, while load_workspace_state answers it with
    // a new workspace.
    EXPECT_EQ(read_workspace_file(data / "missing.json").error(), unreadable);
}

TEST_F(StoreTest, ReadsUpTo32MiBAndRefusesOneByteMore) {
    std::string text = pretty(testing::small_workspace());
    std::filesystem::create_directories(data);
    // Spaces fill the file to exactly the limit, so size is the one thing that differs between the
    // two reads. This relies on blanks being allowed after the workspace.
    write_file(projects, text + std::string(max_workspace_bytes - text.size(), ' '));
    auto loaded = read_workspace_file(projects);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, testing::small_workspace());
    write_file(projects, text + std::string(max_workspace_bytes - text.size() + 1, ' '));
    EXPECT_EQ(read_workspace_file(projects).error(), too_large);
}

TEST_F(StoreTest, OnlyWhitespaceMayFollowTheWorkspace) {
    std::filesystem::create_directories(data);
    std::string text = pretty(testing::small_workspace());
    const std::pair<std::string, bool> cases[] = {
        {text + " \t\r\n", true},
        {text + " // note", false},
        {text + " {}", false},
        {"[1, \"p1\", []]", false},  // positional form, but no project: validation
        {"not json", false},
    };
    for (const auto& [content, accepted] : cases) {
        write_file(projects, content);
        auto read = read_workspace_file(projects);
        EXPECT_EQ(read.has_value(), accepted) << content.substr(0, 40);
    }
    // The two refusals come from different stages. Text that is not JSON fails to parse, while the
    // array decodes by position as version 1, active project p1 and an empty list, and then breaks
    // the rule of 1 to 100 projects.
    write_file(projects, "not json");
    EXPECT_EQ(read_workspace_file(projects).error(), "The saved project workspace is invalid.");
    write_file(projects, "[1, \"p1\", []]");
    EXPECT_EQ(read_workspace_file(projects).error(), "A workspace must contain between 1 and 100 projects.");
}

TEST_F(StoreTest, OversizedWorkspaceIsRefusedAndTheFileKept) {
    // Gives the refused saves below an earlier version to preserve.
    ASSERT_TRUE(write_workspace_file(projects, testing::small_workspace()));
    const std::string before = read_file(projects);
    // Every tab within its 2 MiB limit, the whole text over 32 MiB.
    auto big = testing::small_workspace();
    // Nine tabs with 2 MiB of draft and 2 MiB of saved text make 36 MiB, over the limit before
    // other fields are counted. Growing a single tab instead would meet the per-tab limit first
    // and test another rule.
    for (int i = 0; i < 9; ++i) {
        auto t = testing::tab("big" + std::to_string(i));
        t.sql = std::string(2 * 1024 * 1024, 'x');
        t.saved_sql = t.sql;
        big.projects[0].tabs.push_back(std::move(t));
    }
    EXPECT_EQ(write_workspace_file(projects, big).error(), too_large);
    EXPECT_EQ(read_file(projects), before);
    EXPECT_TRUE(names_with_prefix(data, ".projects-").empty());

    // A workspace that fails validation must also leave the earlier file as it was.
    auto invalid = testing::small_workspace();
    invalid.version = 2;
    EXPECT_EQ(write_workspace_file(projects, invalid).error(), "This project workspace version is not supported.");
    EXPECT_EQ(read_file(projects), before);
}

// The writer cleans the workspace and answers the cleaned copy, so a caller should go on with the
// answer rather than with what it passed in.
TEST_F(StoreTest, WriterAnswersTheNormalisedWorkspace) {
    auto w = testing::small_workspace();
    w.projects[0].profiles.push_back(testing::profile("pg"));
    w.projects[0].profiles[0].config.password = "secret";
    // No profile has this identifier, so the writer clears the reference and still saves. A
    // portable package with such a reference is refused instead.
    w.projects[0].tabs[0].data_source_id = "gone";
    auto written = write_workspace_file(projects, w);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->projects[0].profiles[0].config.password, "");
    EXPECT_FALSE(written->projects[0].tabs[0].data_source_id);
    // Reading back must give exactly the answered value; otherwise the caller's state and the file
    // would drift apart after a save.
    EXPECT_EQ(read_workspace_file(projects).value(), *written);
    EXPECT_EQ(read_file(projects).find("secret"), std::string::npos);
}

TEST_F(StoreTest, WriterFailuresAnswerTheirSentences) {
    write_file(dir / "plain", "x");
    // The root path names no file inside a folder, so there is nowhere to place the workspace.
    EXPECT_EQ(write_workspace_file("/", testing::small_workspace()).error(),
              "Project workspace storage requires a parent directory.");
    // A plain file stands where the folder would have to be, so creating the folder fails.
    EXPECT_EQ(write_workspace_file(dir / "plain" / "projects.json", testing::small_workspace()).error(),
              "Could not create the project workspace directory.");
    // The destination is a folder with content, which a file cannot replace. Both writers reach
    // this step, each with its own sentence.
    std::filesystem::create_directories(dir / "occupied" / "inside");
    EXPECT_EQ(write_workspace_file(dir / "occupied", testing::small_workspace()).error(),
              "Could not replace the saved project workspace.");
    EXPECT_EQ(write_connection_profiles(dir / "occupied", {}).error(), "Could not replace saved connection profiles.");
    // Matches any name that starts with a dot, which covers the temporary files of both writers.
    EXPECT_TRUE(names_with_prefix(dir.path(), ".").empty());
}

TEST_F(StoreTest, ProfilesReadOnlyAMissingFileAsEmpty) {
    std::filesystem::create_directories(data);
    // The folder exists but the file does not: the one case here that counts as no profiles yet.
    // Treating other failures as empty would let the next save overwrite profiles that merely
    // could not be read.
    EXPECT_TRUE(read_connection_profiles(connections).value().empty());

    const std::string sentence = "Could not read saved connection profiles.";
    std::filesystem::create_directory(data / "folder");
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    // A link to itself can never be resolved, so looking at it fails with an error other than "not
    // found".
    std::filesystem::create_symlink(data / "loop", data / "loop");
    write_file(data / "plain", "[]");
    // The byte E9 followed by a quote is not valid UTF-8, so the content is refused as unreadable.
    write_file(data / "latin1", "[\"caf\xE9\"]");
    // One byte past the size limit for profiles.
    write_file(data / "huge", std::string(max_profiles_bytes + 1, ' '));
    for (const char* name : {"folder", "pipe", "loop", "latin1", "huge"}) {
        EXPECT_EQ(read_connection_profiles(data / name).error(), sentence) << name;
    }
    // A path below a plain file cannot be looked at: that is not "missing".
    EXPECT_EQ(read_connection_profiles(data / "plain" / "connections.json").error(), sentence);

    ASSERT_TRUE(write_connection_profiles(data / "target.json", {testing::profile("a")}));
    // A link to an existing file is followed, so the single profile behind it is read.
    std::filesystem::create_symlink(data / "target.json", connections);
    auto linked = read_connection_profiles(connections);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ(linked->size(), 1u);
}

TEST_F(StoreTest, SavedProfilesAreNormalisedAndBounded) {
    auto source = testing::profile("a");
    source.config.password = "typed-secret";
    // The SSH settings have to exist before their password and passphrase can be set, which puts a
    // secret at both levels of the profile.
    source.config.ssh = model::SshConfig{};
    source.config.ssh->password = "ssh-secret";
    source.config.ssh->passphrase = "phrase-secret";
    auto saved = write_connection_profiles(connections, {source, testing::profile("b")});
    ASSERT_TRUE(saved) << saved.error();
    std::string stored = read_file(connections);
    EXPECT_TRUE(stored.starts_with("[\n  {\n    \"id\": \"a\","));
    EXPECT_TRUE(stored.ends_with("\n]"));
    for (const char* secret : {"typed-secret", "ssh-secret", "phrase-secret"}) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(testing::mode_of(connections), 0600u);
    // As with the workspace, the answered list is the cleaned one and equals what a later read
    // gives.
    EXPECT_EQ(read_connection_profiles(connections).value(), *saved);

    std::vector<model::ImportedSource> many;
    // 1,001 profiles are refused and the stored file keeps its text; with one removed, exactly
    // 1,000 are accepted, so the limit is inclusive.
    for (int i = 0; i < 1001; ++i) many.push_back(testing::profile("p" + std::to_string(i)));
    EXPECT_EQ(write_connection_profiles(connections, many).error(),
              "Connection profiles exceed the 1,000 profile limit.");
    EXPECT_EQ(read_file(connections), stored);
    many.pop_back();
    EXPECT_TRUE(write_connection_profiles(connections, many));
    EXPECT_TRUE(names_with_prefix(data, ".profiles-").empty());
}

// A link onto a drive that is not mounted: nothing starts from it or replaces it.
TEST_F(StoreTest, ADanglingLinkIsRefusedAndKept) {
    std::filesystem::create_directories(data);
    const auto drive = dir / "usb" / "sorvel";
    // One link is absolute and the other relative. The relative one counts from the folder holding
    // the link, so "../usb" from the data folder leads to the same drive folder. The drive folder
    // itself is never created.
    std::filesystem::create_symlink(drive / "projects.json", projects);
    std::filesystem::create_symlink("../usb/sorvel/connections.json", connections);
    // The sentences name the target of the link, not the link itself, and give the relative one as
    // a full path without "..".
    const std::string missing_workspace = "The saved project workspace is a link to " + (drive / "projects.json").string() +
                                          ", which is missing. Reconnect the drive or folder that holds it, or remove the link, then retry.";
    const std::string missing_profiles = "The saved connection profiles are a link to " +
                                         (dir / "usb/sorvel/connections.json").lexically_normal().string() +
                                         ", which is missing. Reconnect the drive or folder that holds them, or remove the link, then retry.";

    // Loading, reading and saving all stop with the same sentence. Seen as merely missing, the
    // target would lead the loader into a first run.
    EXPECT_EQ(load_workspace_state(projects, connections).error(), missing_workspace);
    EXPECT_EQ(read_workspace_file(projects).error(), missing_workspace);
    EXPECT_EQ(write_workspace_file(projects, testing::small_workspace()).error(), missing_workspace);
    EXPECT_EQ(read_connection_profiles(connections).error(), missing_profiles);
    EXPECT_EQ(write_connection_profiles(connections, {testing::profile("a")}).error(), missing_profiles);
    // A first run would seed its workspace from the missing profiles.
    const auto elsewhere = dir / "other" / "projects.json";
    EXPECT_EQ(load_workspace_state(elsewhere, connections).error(), missing_profiles);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));

    EXPECT_TRUE(std::filesystem::is_symlink(projects));
    EXPECT_TRUE(std::filesystem::is_symlink(connections));
    // A writer that created missing folders along the link would leave files where the drive is to
    // be mounted.
    EXPECT_FALSE(std::filesystem::exists(dir / "usb"));
    EXPECT_TRUE(names_with_prefix(data, ".").empty());
}

// The link stays and the file it names is replaced, atomically in its own folder.
TEST_F(StoreTest, SavesGoThroughAValidLink) {
    std::filesystem::create_directories(data);
    const auto synced = dir / "synced";
    std::filesystem::create_directories(synced);
    // The targets are written first, so both links lead to real files, one absolute and one
    // relative as before.
    ASSERT_TRUE(write_workspace_file(synced / "projects.json", testing::small_workspace()));
    ASSERT_TRUE(write_connection_profiles(synced / "connections.json", {}));
    std::filesystem::create_symlink(synced / "projects.json", projects);
    std::filesystem::create_symlink("../synced/connections.json", connections);

    // The load and both saves use the link paths; the results are then read directly from the
    // synced folder.
    auto renamed = load_workspace_state(projects, connections).value();
    renamed.projects[0].name = "Renamed";
    ASSERT_TRUE(write_workspace_file(projects, renamed));
    ASSERT_TRUE(write_connection_profiles(connections, {testing::profile("a")}));

    // Renaming a temporary file onto the link path would have turned the link into a plain file
    // and left the synced copy out of date.
    EXPECT_TRUE(std::filesystem::is_symlink(projects));
    EXPECT_TRUE(std::filesystem::is_symlink(connections));
    EXPECT_EQ(read_workspace_file(synced / "projects.json").value().projects[0].name, "Renamed");
    EXPECT_EQ(read_connection_profiles(synced / "connections.json").value().size(), 1u);
    EXPECT_EQ(testing::mode_of(synced / "projects.json"), 0600u);
    // Neither the folder of the link nor that of the target may keep a temporary file.
    EXPECT_TRUE(names_with_prefix(data, ".").empty());
    EXPECT_TRUE(names_with_prefix(synced, ".").empty());
}

TEST_F(StoreTest, WindowProjectBindsTheWindowAndAnswersItsProject) {
    ProjectWindows windows;
    auto two = testing::workspace_with({testing::project("p1"), testing::project("p2")});
    ASSERT_TRUE(write_workspace_file(projects, two));

    // This window has no binding yet, so it takes the stored active project, p1, and holds it from
    // then on.
    auto main = load_window_project(windows, projects, connections, "main");
    ASSERT_TRUE(main) << main.error();
    EXPECT_EQ(main->active_project_id, "p1");
    // Registered beforehand for p2, so the answer names p2 as active although the file says p1.
    ASSERT_TRUE(register_project_window(windows, "project-1", "p2"));
    EXPECT_EQ(load_window_project(windows, projects, connections, "project-1").value().active_project_id, "p2");
    // The stored active project is not changed by a window's view of it.
    EXPECT_EQ(read_workspace_file(projects).value().active_project_id, "p1");
    // An unregistered window would fall back to the stored active project, but p1 is held by
    // "main", so it is refused.
    EXPECT_EQ(load_window_project(windows, projects, connections, "project-2").error(),
              "The project is already open in another window.");

    // A binding to a project that is not in the workspace is reported and does not fall back to
    // the active one.
    ASSERT_TRUE(register_project_window(windows, "project-3", "gone"));
    EXPECT_EQ(load_window_project(windows, projects, connections, "project-3").error(),
              "This project no longer exists.");
}

TEST_F(StoreTest, WindowProjectFailsAtOnceOnAFifo) {
    std::filesystem::create_directories(data);
    ASSERT_EQ(::mkfifo(projects.c_str(), 0600), 0);
    ProjectWindows windows;
    EXPECT_EQ(load_window_project(windows, projects, connections, "main").error(), unreadable);
    // "default" is the project a first run would have created, so this also shows that the FIFO
    // was not taken for a missing file.
    EXPECT_FALSE(window_showing_project(windows, "default"));  // nothing was bound
}

}  // namespace
}  // namespace sorvel::workspace
