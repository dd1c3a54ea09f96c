/*
 * Checks how locally installed assistant programs are found, started, asked for their sign-in and
 * approved by the user. Discovery turns a home folder and environment entries into an ordered
 * folder list and takes the first usable executable; the environment functions then decide what a
 * child process may see, and the probes run the program and read its reply. Grants are kept in a
 * small JSON file whose revision guards against stale writes and is announced to subscribers.
 * Programs are shell scripts in temporary folders, so the tests touch the real file system and
 * start real processes.
 */
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ai/grants/grants.hpp"
#include "ai/grants/installed_status.hpp"
#include "ai/installed/discovery.hpp"
#include "ai/installed/probes.hpp"
#include "ai/state.hpp"
#include "platform/child_run.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using testing::read_file;
using testing::run_task;
using testing::TempDir;

// The temporary stream is closed at the end of its statement, before the mode is set and before
// anyone runs the script; Linux refuses to execute a file that is still open for writing. Calling
// this again for the same path replaces the script, and chmod sets the exact mode whatever the
// umask is.
void write_program(const std::filesystem::path& path, const std::string& script, mode_t mode = 0755) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), mode);
}

TEST(AssistantDiscovery, SearchesTheFoldersInOrder) {
    TempDir home;
    const std::string h = home.path().string();
    // The system folders are searched too, so this expects a machine without claude in them.
    EXPECT_FALSE(locate_assistant_binary("claude", h, {}));
    EXPECT_FALSE(locate_assistant_binary("other", h, {}));

    write_program(home / ".npm-global/bin/claude", "");
    write_program(home / ".local/bin/claude", "", 0644);  // no execute bit: passed over
    EXPECT_EQ(*locate_assistant_binary("claude", h, {}), home / ".npm-global/bin/claude");

    // An earlier folder with only "antigravity" wins over a later one with "agy".
    write_program(home / ".local/bin/antigravity", "");
    write_program(home / ".volta/bin/agy", "");
    EXPECT_EQ(*locate_assistant_binary("gemini", h, {}), home / ".local/bin/antigravity");
    write_program(home / ".local/bin/agy", "");
    // Within one folder agy is preferred to antigravity, although the folder's rank decides first.
    EXPECT_EQ(*locate_assistant_binary("gemini", h, {}), home / ".local/bin/agy");

    // Links are followed to an executable file; a link to a folder or a dangling one is not taken.
    std::filesystem::create_directories(home / ".local/share/pnpm");
    // A folder normally has its execute bits set, so testing permissions alone would accept this
    // link.
    std::filesystem::create_symlink(home / ".npm-global", home / ".local/bin/codex");
    std::filesystem::create_symlink(home / "missing", home / ".volta/bin/codex");
    write_program(home / "real-codex", "");
    std::filesystem::create_symlink(home / "real-codex", home / ".local/share/pnpm/codex");
    // The result is the path of the link, not of the file it leads to.
    EXPECT_EQ(*locate_assistant_binary("codex", h, {}), home / ".local/share/pnpm/codex");

    // Without a home folder only the system folders are searched.
    EXPECT_FALSE(locate_assistant_binary("claude", std::nullopt, {}));
}

TEST(AssistantDiscovery, TriesNodeVersionsNewestFirst) {
    TempDir home;
    // Only full three-part numeric versions count, with or without a leading v; the last four
    // names are ignored. The order is numeric, so 20.11.1 comes before 20.9.0, which a comparison
    // as text would reverse.
    for (const char* version : {"v18.19.0", "20.11.1", "v20.9.0", "lts", "20.11", "-1.0.0", "1.2.x"}) {
        std::filesystem::create_directories(home / ".nvm/versions/node" / version / "bin");
    }
    std::filesystem::create_directories(home / ".asdf/installs/nodejs/21.0.0/bin");
    auto folders = assistant_search_folders("claude", home.path().string(), {});
    std::vector<std::string> managed;
    for (const auto& folder : folders) {
        const auto text = folder.string();
        if (text.find("/.nvm/") != std::string::npos || text.find("/.asdf/") != std::string::npos) {
            managed.push_back(folder.lexically_relative(home.path()).string());
        }
    }
    EXPECT_EQ(managed, (std::vector<std::string>{".asdf/installs/nodejs/21.0.0/bin", ".nvm/versions/node/20.11.1/bin",
                                                 ".nvm/versions/node/v20.9.0/bin", ".nvm/versions/node/v18.19.0/bin"}));
    // The managed Node folders come right before the last two entries, /usr/bin and /snap/bin, so
    // the oldest version is third from the end.
    EXPECT_EQ(folders[folders.size() - 3].string(), (home / managed.back()).string());
    auto codex = assistant_search_folders("codex", home.path().string(), {});
    EXPECT_EQ(codex.size(), folders.size() + 2);
}

// Where Linux puts command-line tools: ~/.local/bin (pipx, the tools' own
// installers), npm's global prefix, then the distribution's /usr/bin and snaps.
TEST(AssistantDiscovery, SearchesTheLinuxFoldersToo) {
    TempDir home;
    const std::string h = home.path().string();
    auto folders = assistant_search_folders("claude", h, {});
    // Captures the list by reference, so it looks in the new one after `folders` is assigned again
    // below. A missing folder gives the list's size instead of failing.
    auto at = [&](const std::filesystem::path& folder) {
        return std::find(folders.begin(), folders.end(), folder) - folders.begin();
    };
    EXPECT_EQ(at("/usr/local/bin"), 1);
    EXPECT_EQ(at(home / ".local/bin"), 2);
    EXPECT_EQ(folders[folders.size() - 2], "/usr/bin");
    EXPECT_EQ(folders.back(), "/snap/bin");

    // npm's global prefix: its variable in any letter case, else ~/.npmrc's prefix line.
    std::ofstream(home / ".npmrc") << "registry=https://registry.npmjs.org/\n prefix = ~/.npm-packages \n";
    // The spaces around the key and the value are dropped and the tilde becomes the home folder.
    EXPECT_EQ(npm_global_prefix(h, {}), home / ".npm-packages");
    EXPECT_EQ(npm_global_prefix(h, {"NPM_CONFIG_PREFIX=/opt/npm"}), "/opt/npm");
    EXPECT_EQ(npm_global_prefix(h, {"npm_config_prefix=\"/opt/quoted\""}), "/opt/quoted");
    // A relative prefix in the variable gives no result at all; the valid line in .npmrc is not
    // used in its place.
    EXPECT_EQ(npm_global_prefix(h, {"npm_config_prefix=relative"}), std::nullopt);
    EXPECT_EQ(npm_global_prefix(std::nullopt, {}), std::nullopt);
    folders = assistant_search_folders("claude", h, {});
    EXPECT_EQ(at(home / ".npm-packages/bin"), at(home / ".local/share/pnpm") + 1);
    // Also proves that the folder is in the list, since a missing one would give an index past
    // /usr/bin.
    EXPECT_LT(at(home / ".npm-packages/bin"), at("/usr/bin"));

    write_program(home / ".npm-packages/bin/claude", "");
    EXPECT_EQ(*locate_assistant_binary("claude", h, {}), home / ".npm-packages/bin/claude");
    write_program(home / "prefix/bin/codex", "");
    EXPECT_EQ(*locate_assistant_binary("codex", h, {"npm_config_prefix=" + (home / "prefix").string()}),
              home / "prefix/bin/codex");
    write_program(home / ".local/bin/claude", "");
    // The same tool now exists in two folders, and .local/bin at index 2 comes before npm's
    // prefix.
    EXPECT_EQ(*locate_assistant_binary("claude", h, {}), home / ".local/bin/claude");
}

// A tool installed with the real `npm install --global`, from a package
// folder (nothing is fetched): under the prefix `npm config set prefix` wrote
// to ~/.npmrc, and under the one npm_config_prefix names.
TEST(AssistantDiscovery, FindsWhatNpmInstallsGlobally) {
    if (!std::filesystem::exists("/usr/bin/npm")) GTEST_SKIP() << "npm is not installed";
    TempDir home;
    const std::string h = home.path().string();
    write_program(home / "package/cli.js", "echo stand-in\n");
    // The bin entry makes npm create a command named claude that leads to cli.js, which is what
    // discovery has to find.
    std::ofstream(home / "package/package.json") << R"({"name":"claude-stand-in","version":"1.0.0","bin":{"claude":"cli.js"}})";
    // An ASSERT leaves only this lambda, which therefore has to return nothing; the test goes on
    // after a failed npm run, and later checks fail as well.
    auto npm = [&](std::vector<std::string> arguments, const std::vector<std::string>& extra = {}) {
        arguments.insert(arguments.begin(), "npm");
        // The child gets just these entries and the extra ones. HOME points into the temporary
        // folder, so npm reads and writes the .npmrc there and not the user's own.
        std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + h};
        environment.insert(environment.end(), extra.begin(), extra.end());
        auto ran = run_task(platform::run_child({"/usr/bin/npm", arguments, environment, std::chrono::minutes(2), 1 << 20}));
        ASSERT_TRUE(ran) << arguments[1];
        EXPECT_EQ(ran->exit_status, 0) << ran->output;
    };
    const std::vector<std::string> install{"install", "--global", "--offline", "--no-audit", "--no-fund", (home / "package").string()};

    npm({"config", "set", "prefix", (home / "npm-global").string()});
    EXPECT_EQ(npm_global_prefix(h, {}), home / "npm-global");
    // Knowing the prefix is not enough: nothing is installed under it yet.
    EXPECT_FALSE(locate_assistant_binary("claude", h, {}));
    npm(install);
    EXPECT_EQ(locate_assistant_binary("claude", h, {}), home / "npm-global/bin/claude");

    const std::string variable = "npm_config_prefix=" + (home / "by-variable").string();
    npm(install, {variable});
    // The first copy is still under the prefix from .npmrc, so finding the second one shows that
    // the variable takes precedence.
    EXPECT_EQ(locate_assistant_binary("claude", h, {variable}), home / "by-variable/bin/claude");
}

TEST(AssistantEnvironment, ClaudeSeesOnlyTheAllowList) {
    // The relative PATH entry "bin" has to disappear, since it would be looked up in the working
    // directory. SECRET and PGPASSWORD are not passed on, while LANG and TMPDIR are replaced with
    // set values.
    const std::vector<std::string> own{"PATH=/opt/homebrew/bin:bin:/usr/bin", "HOME=/home/u", "LC_ALL=C",
                                       "ANTHROPIC_API_KEY=k",                 "SECRET=x",      "PGPASSWORD=p",
                                       "LANG=de_DE.UTF-8",                    "TMPDIR=/tmp"};
    auto command = assistant_child_environment("/opt/tools/claude", "/tmp/sorvel-chat-1", own);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->working_directory, "/tmp/sorvel-chat-1");
    // The order of the variables does not matter to the child, so both sides are compared sorted.
    // The order inside PATH does matter: the tool's own folder, the inherited absolute folders,
    // then the fixed ones, with repeats kept.
    std::sort(command->environment.begin(), command->environment.end());
    EXPECT_EQ(command->environment,
              (std::vector<std::string>{"ANTHROPIC_API_KEY=k", "HOME=/home/u", "LANG=en_US.UTF-8", "LC_ALL=C",
                                        "PATH=/opt/tools:/opt/homebrew/bin:/usr/bin:/opt/homebrew/bin:/usr/local/bin:"
                                        "/usr/bin:/bin",
                                        "TMPDIR=/tmp/sorvel-chat-1"}));

    // The last two arguments are the home folder and CODEX_HOME. Without the latter, .codex under
    // the home folder is used; with neither there is no place to look for the sign-in. No PATH is
    // inherited here, only the fixed folders follow the tool's own.
    auto codex = codex_home("/opt/tools/codex", "/tmp/w", std::string("/home/u"), std::nullopt);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->environment,
              (std::vector<std::string>{"PATH=/opt/tools:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin",
                                        "LANG=en_US.UTF-8", "TMPDIR=/tmp/w", "HOME=/home/u",
                                        "CODEX_HOME=/home/u/.codex"}));
    EXPECT_EQ(codex_home("/opt/tools/codex", "/tmp/w", std::string("/home/u"), std::string("rel")).error(),
              codex_home_not_absolute);
    EXPECT_EQ(codex_home("/opt/tools/codex", "/tmp/w", std::nullopt, std::nullopt).error(), codex_sign_in_not_located);
    // A colon separates PATH entries, so a folder with one in its name cannot be put there. A bare
    // name is refused on its own, because it names no folder.
    EXPECT_EQ(resolve_assistant_executable("/opt/a:b/agy", "/tmp/w").error(), executable_path_unprepared);
    EXPECT_EQ(resolve_assistant_executable("agy", "/tmp/w").error(), executable_not_located);
}

TEST(AssistantSignIn, ReadsClaudesStatus) {
    EXPECT_EQ(parse_claude_auth_status(R"({"loggedIn":true})"), true);
    // Log lines around the object are tolerated. The result has three states: a loggedIn that is
    // not a boolean, or text without an object, gives no value, which is different from signed
    // out.
    EXPECT_EQ(parse_claude_auth_status("Checking...\n{\"loggedIn\": false, \"x\": {}}\n"), false);
    EXPECT_EQ(parse_claude_auth_status(R"({"loggedIn":"yes"})"), std::nullopt);
    EXPECT_EQ(parse_claude_auth_status("} {"), std::nullopt);
    EXPECT_EQ(parse_claude_auth_status(""), std::nullopt);
}

// The probes take their home folder from the process environment, so each test points HOME at a
// temporary folder and clears CODEX_HOME before it probes. The folder is a member and is removed
// only after TearDown has set HOME back. As the environment belongs to the whole process, these
// tests must not run on parallel threads.
class AssistantProbes : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // Copied into a string, because setenv may invalidate the pointer getenv returned.
        saved_home = home ? home : "";
        ::setenv("HOME", fake_home.path().c_str(), 1);
        ::unsetenv("CODEX_HOME");
    }
    void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }

    std::filesystem::path program(const std::string& name, const std::string& script) {
        auto path = fake_home / (".local/bin/" + name);
        write_program(path, script);
        return path;
    }

    std::string saved_home;
    TempDir fake_home;
};

TEST_F(AssistantProbes, ReportsSignInFromThePrograms) {
    auto none = run_task(probe_installed_assistant("claude"));
    EXPECT_FALSE(none.installed);
    EXPECT_FALSE(none.binary_path);

    const auto marker = fake_home / "claude-args";
    // The script records its arguments, working directory and TMPDIR for the checks below, and
    // prints a log line first so that the JSON is not the first output.
    program("claude", "echo \"$@|$PWD|$TMPDIR\" > " + marker.string() + "\necho 'log line'\necho '{\"loggedIn\":true}'\n");
    auto claude = run_task(probe_installed_assistant("claude"));
    EXPECT_TRUE(claude.installed);
    EXPECT_EQ(claude.authenticated, true);
    EXPECT_EQ(claude.auth_detail, "Signed in");
    EXPECT_EQ(claude.binary_path, (fake_home / ".local/bin/claude").string());
    const auto seen = read_file(marker);
    EXPECT_TRUE(seen.starts_with("auth status --json|/")) << seen;
    EXPECT_NE(seen.find("sorvel-auth-"), std::string::npos);
    // Takes what lies between the first and the last bar, which is the working directory: "auth
    // status --json|/a|/b" gives "/a".
    const auto folder = seen.substr(seen.find('|') + 1, seen.rfind('|') - seen.find('|') - 1);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the private folder is removed";

    // Codex is judged by its standard error, so the message is sent there; the same words on
    // standard output leave it signed out.
    program("codex", "echo 'Logged in using ChatGPT' >&2\n");
    auto codex = run_task(probe_installed_assistant("codex"));
    EXPECT_EQ(codex.authenticated, true);
    EXPECT_EQ(codex.auth_detail, "Signed in with ChatGPT");
    program("codex", "echo 'Logged in using ChatGPT'\n");  // standard output does not count
    EXPECT_EQ(run_task(probe_installed_assistant("codex")).auth_detail, "Run codex login in Terminal");

    program("agy", "exit 1\n");
    auto gemini = run_task(probe_installed_assistant("gemini"));
    // A script that exits with 1 still counts as installed, because that depends on finding the
    // file.
    EXPECT_TRUE(gemini.installed);
    EXPECT_FALSE(gemini.authenticated);
    EXPECT_EQ(gemini.auth_detail, "Uses agy Terminal sign-in");
}

TEST_F(AssistantProbes, AHangingProbeEndsWithItsWholeGroup) {
    const auto pid_file = fake_home / "grandchild";
    // The background sleep is a grandchild that would live on if only the shell were killed. Its
    // process id goes to a file so that the test can follow it.
    program("claude", "sleep 60 & echo $! > " + pid_file.string() + "\nsleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    auto claude = run_task(probe_installed_assistant("claude"));
    // Both sleeps last 60 seconds, so a return within ten means that the probe gave up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(claude.authenticated);
    EXPECT_EQ(claude.auth_detail, "Uses Claude Code sign-in");
    const pid_t grandchild = std::stoi(read_file(pid_file));
    // Killed with the group; reaped by init once orphaned.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        // Signal 0 sends nothing and only asks whether the process exists. A killed process that
        // is not yet reaped still answers, so the zombie state Z in its stat file counts as gone
        // too. The loop waits at most about five seconds, 100 rounds of 50 ms.
        gone = ::kill(grandchild, 0) != 0 || read_file("/proc/" + std::to_string(grandchild) + "/stat").find(" Z ") !=
                                                 std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

TEST(InstalledGrants, ReadsAndRefusesFiles) {
    TempDir dir;
    const auto path = dir / "ai-installed.json";
    // A missing file is not an error and reads as the default settings.
    EXPECT_EQ(*read_grants(path), GrantSettings{});
    struct Case {
        std::string text;
        const char* refusal;
    };
    // Repeated names and repeated keys are accepted, but an unknown provider, an unknown or
    // missing key, or text after the object refuses the file. The last row is 4097 bytes long and
    // is turned away with the same error as something that is not a regular file, not as bad JSON.
    const Case cases[] = {
        {R"({"revision":4,"approved":["claude","codex","claude"]})", nullptr},
        {R"({"revision":4,"approved":[],"revisions":{"gemini":2,"gemini":3}})", nullptr},
        {R"({"revision":4,"approved":[],"extra":true})", grants_invalid},
        {R"({"revision":4})", grants_invalid},
        {R"({"approved":[]})", grants_invalid},
        {R"({"revision":4,"approved":["other"]})", grants_invalid},
        {R"({"revision":4,"approved":[],"revisions":{"other":1}})", grants_invalid},
        {R"({"revision":4,"approved":[]} x)", grants_invalid},
        {std::string(4097, ' '), grants_not_regular},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.text;
        auto read = read_grants(path);
        if (c.refusal) {
            ASSERT_FALSE(read) << c.text.substr(0, 60);
            EXPECT_EQ(read.error(), c.refusal);
        } else {
            EXPECT_TRUE(read) << c.text << ": " << read.error();
        }
    }
    std::ofstream(path) << R"({"revision":4,"approved":["claude","codex"],"revisions":{"codex":2}})";
    auto filled = read_grants(path);
    // A provider's own entry comes first (codex 2); an approved one without an entry takes the
    // file's revision (claude 4); one with neither has 0.
    EXPECT_EQ(filled->revision_of(InstalledProvider::codex), 2u);
    EXPECT_EQ(filled->revision_of(InstalledProvider::claude), 4u);
    EXPECT_EQ(filled->revision_of(InstalledProvider::gemini), 0u);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(read_grants(path).error(), grants_not_regular);
}

TEST(InstalledGrants, ApprovalsAdvanceTheRevisionAndWakeRunningChats) {
    TempDir dir;
    const auto path = dir / "data" / "ai-installed.json";
    Grants grants;
    int codex_changes = 0;
    // The callback refers to codex_changes, so the counter is declared first and outlives the
    // subscription. Feed 0 is the one for codex.
    auto subscription = RevisionFeed::subscribe(grants.changes[0], [&] { ++codex_changes; });

    // The last argument is the revision the caller believes is current, 0 for a file that does not
    // exist yet. The data folder is missing as well and gets created by the write.
    auto approved = configure_grant(grants, path, InstalledProvider::codex, true, 0);
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(read_file(path), R"({"revision":1,"approved":["codex"],"revisions":{"codex":1}})");
    EXPECT_EQ(codex_changes, 1);
    EXPECT_EQ(grants.changes[0]->current(), 1u);

    // Already approved: nothing written, nothing announced.
    auto again = configure_grant(grants, path, InstalledProvider::codex, true, 1);
    EXPECT_EQ(again->revision, 1u);
    EXPECT_EQ(codex_changes, 1);

    // The file is at revision 1 by now, so a caller still holding 0 is refused and nothing is
    // overwritten.
    auto stale = configure_grant(grants, path, InstalledProvider::claude, true, 0);
    EXPECT_EQ(stale.error(), grants_changed_elsewhere);

    ASSERT_TRUE(configure_grant(grants, path, InstalledProvider::claude, true, 1));
    auto withdrawn = configure_grant(grants, path, InstalledProvider::codex, false, 2);
    ASSERT_TRUE(withdrawn);
    // Each change raises the overall revision by one and stamps it on the provider concerned:
    // claude got 2, then withdrawing codex gave it 3. Codex keeps its entry after losing the
    // approval.
    EXPECT_EQ(read_file(path), R"({"revision":3,"approved":["claude"],"revisions":{"codex":3,"claude":2}})");
    // One call for the approval and one for the withdrawal; the change to claude did not reach
    // codex's subscriber.
    EXPECT_EQ(codex_changes, 2);

    auto status = run_task(installed_status(*withdrawn));
    const auto text = model::write_json(status, model::JsonStyle::compact);
    // Compared only up to the installed key, as its value depends on the machine running the test.
    EXPECT_TRUE(text.starts_with(R"({"revision":3,"providers":[{"id":"codex","revision":3,"approved":false,"installed")"))
        << text;
}

}  // namespace
}  // namespace sorvel::ai
