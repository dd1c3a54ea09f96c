/*
 * Runs the update path against a local HTTPS server: a check reads the manifest, a download
 * fetches and verifies the archive, and an installation swaps the install folder. The fixture
 * keeps one Updates object for the length of a test, and it carries the pending release and the
 * status from step to step. A download therefore needs an earlier check, and an installation an
 * earlier download. The last test does without the fixture and drives the privileged installation
 * directly, with small scripts in the place of pkexec.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "support/run_task.hpp"
#include "update_fixture.hpp"
#include "updates/install.hpp"
#include "updates/updater.hpp"

namespace sorvel::updates {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Archives carry this text as the credential helper and the Updater is given the same text, so the
// two agree unless a test changes one.
const std::string frozen_broker = "the frozen credential broker\n";

// The loopback HTTPS update server (update_server.py) with its own test CA.
class UpdateServer {
public:
    // Starts the server as a child process whose standard output is a pipe, and learns the port
    // from the first line it prints. The read blocks until then, so url works once the constructor
    // returns.
    UpdateServer() {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("python3", "python3", SORVEL_UPDATE_SERVER, dir_.path().c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now. If Python can't be started the child
        // exits with 127, the read ends with an empty line and std::stoi throws, where an open end
        // would leave the read waiting.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = std::stoi(line);
    }
    // Waiting after the signal reaps the child and makes sure it has ended before dir_, which it
    // serves from, is destroyed.
    ~UpdateServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
    void put(const std::string& name, std::string_view bytes) const { testing::write_file(dir_.path() / "files" / name, bytes); }
    // Counts the log lines equal to path, which therefore needs the leading slash that url does
    // without: "/manifest.json". A log that does not exist yet counts as 0.
    int requests(const std::string& path) const {
        std::ifstream in(dir_.path() / "requests.log");
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == path;
        return count;
    }

private:
    testing::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Published {
    UpdateStatus status;
    Clock::time_point at;
};

class Updater_ : public ::testing::Test {
protected:
    void SetUp() override { archive = testing::make_archive(testing::install_tree("1.1.0", frozen_broker)); }

    // Each call makes a new Updater over the fixture's one updates object, so what a check found
    // is still there for a download made through another Updater.
    Updater updater(std::string endpoint) {
        return Updater{runtime, updates,
                       [this](const UpdateStatus& status) {
                           // The time is read under the lock, so the entries of published are in
                           // time order whichever thread the callback runs on.
                           std::lock_guard lock(mutex);
                           published.push_back({status, Clock::now()});
                       },
                       UpdaterSettings{std::move(endpoint), key.public_key(), server.ca_file()}, frozen_broker,
                       (prefix.path() / "sorvel").string()};
    }
    Updater updater() { return updater(server.url("manifest.json")); }

    // A manifest for 1.1.0 whose archive is served as `name`, signed as given.
    void publish_release(const std::string& url, const std::string& signature, const std::string& notes = "Fixes") {
        nlohmann::json manifest = {{"version", "1.1.0"}, {"notes", notes}, {"pub_date", "2026-12-01T00:00:00Z"},
                                   {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        server.put("manifest.json", manifest.dump());
    }
    void publish_release() {
        server.put("sorvel-1.1.0.tar.gz", archive);
        publish_release(server.url("sorvel-1.1.0.tar.gz"), key.sign(archive));
    }

    std::expected<UpdateStatus, std::string> check(bool automatic = false) {
        return testing::run_task(check_updates(updater(), automatic));
    }
    std::expected<UpdateStatus, std::string> download() { return testing::run_task(download_update(updater())); }

    UpdateServer server;
    testing::SigningKey key;
    testing::TempDir prefix;
    command::Runtime runtime;
    Updates updates;
    std::string archive;
    std::mutex mutex;
    std::vector<Published> published;
};

TEST_F(Updater_, ACheckFindsTheReleaseAndAutomaticChecksWaitSixHours) {
    std::string notes;
    for (int k = 0; k < 20'000; ++k) notes += "\xC3\xA9";  // two bytes each
    server.put("sorvel-1.1.0.tar.gz", archive);
    publish_release(server.url("sorvel-1.1.0.tar.gz"), key.sign(archive), notes);
    auto found = check(true);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->phase, "available");
    EXPECT_EQ(found->available_version, "1.1.0");
    // The notes are 20,000 characters in 40,000 bytes. What is kept is 16,384 whole characters,
    // 32,768 bytes, so the limit counts characters; one counted in bytes would leave only 16,384
    // bytes.
    EXPECT_EQ(found->notes->size(), 16'384u * 2);
    EXPECT_EQ(found->revision, 2u);  // checking, then available
    EXPECT_EQ(check(true)->revision, 2u);
    EXPECT_EQ(server.requests("/manifest.json"), 1);
    EXPECT_EQ(check(false)->revision, 4u);  // the user's check is never held back
    EXPECT_EQ(server.requests("/manifest.json"), 2);
}

// A build without an update server and its key: the status says so from the
// start and a check, automatic or not, asks nothing of any server.
TEST_F(Updater_, ABuildThatOffersNoUpdatesNeverChecks) {
    publish_release();
    EXPECT_FALSE((command::UpdaterConfig{"", "", true}.offered()));
    EXPECT_FALSE((command::UpdaterConfig{server.url("manifest.json"), "", true}.offered()));
    EXPECT_TRUE((command::UpdaterConfig{server.url("manifest.json"), key.public_key(), true}.offered()));
    Updates disabled(false);
    EXPECT_FALSE(update_status_snapshot(disabled).enabled);
    Updater off = updater();
    // Everything but the Updates object comes from a working Updater, and a valid release is on
    // the server, so the disabled state alone holds the check back.
    Updater on_disabled{off.runtime, disabled, off.publish, off.settings, off.carried_broker, off.install_prefix};
    for (bool automatic : {true, false}) {
        auto status = testing::run_task(check_updates(on_disabled, automatic));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->phase, "idle");
        EXPECT_EQ(status->revision, 0u);
        EXPECT_FALSE(status->enabled);
    }
    EXPECT_EQ(server.requests("/manifest.json"), 0);
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(model::write_json_value(update_status_snapshot(disabled)).dump(),
              R"({"revision":0,"phase":"idle","currentVersion":"1.0.0","availableVersion":null,"notes":null,)"
              R"("downloaded":0,"total":null,"error":null,"enabled":false})");
}

TEST_F(Updater_, FailedChecksAnswerTheirSentences) {
    publish_release("http://127.0.0.1/sorvel.tar.gz", "sig");
    auto unsafe = check();
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error(), "The update service returned an unsafe download address.");
    EXPECT_EQ(update_status_snapshot(updates).phase, "error");
    EXPECT_FALSE(updates.pending.value);

    // The manifest was read, so an automatic check now waits; the user's own check goes.
    EXPECT_EQ(check(true)->phase, "error");
    EXPECT_EQ(server.requests("/manifest.json"), 1);
    // This Updater shares the fixture's updates but points at port 1, where nothing is expected to
    // listen, so the connection itself fails and no manifest is read.
    auto down = testing::run_task(check_updates(updater("https://127.0.0.1:1/manifest.json"), false));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "Could not check for updates. Try again later.");
    publish_release();
    EXPECT_EQ(check(false)->phase, "available");
    EXPECT_EQ(update_status_snapshot(updates).error, std::nullopt);
}

TEST_F(Updater_, ASignedArchiveBecomesReadyWithSpacedProgress) {
    // A 200 KiB archive sent 1 KiB every 10 ms: about two seconds of progress.
    auto entries = testing::install_tree("1.1.0", frozen_broker);
    std::string filler;
    // Random bytes barely compress, so the archive stays near 200 KiB; repeated text would shrink
    // under gzip and arrive too soon to show any spacing.
    for (int k = 0; k < 200 * 1024; ++k) filler += static_cast<char>(std::rand());
    entries = testing::install_tree("1.1.0", frozen_broker, {}, {});
    // The manifest is the last entry, so the filler goes in just before it and back() is still the
    // manifest when the filler's line is added. The archive can only be made after both steps.
    entries.insert(entries.end() - 1, testing::file_entry("sorvel/share/sorvel/filler", filler));
    entries.back().content += testing::sha256_hex(filler) + "  share/sorvel/filler\n";
    archive = testing::make_archive(entries);
    server.put("sorvel-1.1.0.tar.gz", archive);
    publish_release(server.url("behaviour/slow/sorvel-1.1.0.tar.gz"), key.sign(archive));
    ASSERT_TRUE(check());
    published.clear();
    auto ready = download();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->phase, "ready");
    EXPECT_EQ(ready->total, archive.size());
    ASSERT_TRUE(updates.pending.value && updates.pending.value->archive);
    std::vector<Clock::time_point> progress;
    for (const auto& p : published) {
        // A "downloading" status with no bytes yet is left out, since only the statuses that
        // report arriving bytes are spaced.
        if (p.status.phase == "downloading" && p.status.downloaded > 0) progress.push_back(p.at);
    }
    // About 200 chunks arrive, 10 ms apart: only every fifteenth or so is published. (The times are taken when
    // the publication arrives, a little after the decision, hence the margin.)
    ASSERT_GE(progress.size(), 3u);
    // Fifteen chunks at 10 ms are about 150 ms between publications; asking for 120 leaves about
    // 30 ms for a late arrival.
    for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_GE(progress[k] - progress[k - 1], std::chrono::milliseconds(120));
    for (std::size_t k = 1; k < published.size(); ++k) EXPECT_EQ(published[k].status.revision, published[k - 1].status.revision + 1);
    // A ready update is kept: neither a check nor another download replaces it.
    EXPECT_EQ(check()->phase, "ready");
    EXPECT_EQ(download()->phase, "ready");
}

TEST_F(Updater_, FailedDownloadsAnswerTheirSentences) {
    auto flipped = archive;
    // One flipped bit leaves the length as it was, but the signature, made over the intact
    // archive, no longer fits.
    flipped[flipped.size() / 2] ^= 1;
    server.put("flipped.tar.gz", flipped);
    server.put("sorvel-1.1.0.tar.gz", archive);
    const std::string verification =
        "The update could not be downloaded or its signature could not be verified. Your current version is unchanged.";
    // The first three cases share one sentence, while a size over the limit has its own.
    // 134,217,729 is 128 * 1024 * 1024 + 1, one byte more than 128 MiB.
    const struct {
        std::string url;
        std::string expected;
    } cases[] = {
        {server.url("flipped.tar.gz"), verification},
        {server.url("behaviour/status/404"), verification},
        {server.url("behaviour/plain/sorvel-1.1.0.tar.gz"), verification},
        {server.url("behaviour/announce/134217729"), "The update exceeds the supported download size."},
    };
    const auto signature = key.sign(archive);
    for (const auto& c : cases) {
        publish_release(c.url, signature);
        // The check succeeds even for an address that answers 404, because the archive is not
        // fetched until the download. It also puts this case's release in the place of the one the
        // previous case left pending.
        ASSERT_TRUE(check()) << c.url;
        const auto started = Clock::now();
        auto failed = download();
        ASSERT_FALSE(failed) << c.url;
        EXPECT_EQ(failed.error(), c.expected) << c.url;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(4)) << c.url << ": stopped without waiting for the body";
        const auto status = update_status_snapshot(updates);
        EXPECT_EQ(status.phase, "error");
        EXPECT_EQ(status.available_version, "1.1.0");
        // The release stays pending with its version but without an archive, so a failed download
        // leaves nothing that could be installed.
        ASSERT_TRUE(updates.pending.value);
        EXPECT_FALSE(updates.pending.value->archive);
    }
    // An archive whose contents fail validation.
    const auto other_broker = testing::make_archive(testing::install_tree("1.1.0", frozen_broker + "x"));
    server.put("other.tar.gz", other_broker);
    publish_release(server.url("other.tar.gz"), key.sign(other_broker));
    ASSERT_TRUE(check());
    auto invalid = download();
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(),
              "The update did not pass Sorvel's application and credential-helper checks. Your current version is unchanged.");
    // The failed download left its release pending, so the slot is emptied by hand to get the
    // answer given when no check has found anything.
    updates.pending.value.reset();
    EXPECT_EQ(download().error(), "Check for updates before downloading.");
}

TEST_F(Updater_, InstallationSwapsTheInstallFolder) {
    fs::create_directories(prefix.path() / "sorvel/bin");
    testing::write_file(prefix.path() / "sorvel/bin/sorvel", "old version");
    // Served through a redirect, which the download follows over HTTPS.
    server.put("sorvel-1.1.0.tar.gz", archive);
    publish_release(server.url("behaviour/redirect/sorvel-1.1.0.tar.gz"), key.sign(archive));
    ASSERT_TRUE(check());
    ASSERT_TRUE(download());
    // A signature that no longer verifies: the update goes back into the slot, ready again.
    auto kept = updates.pending.value->release.signature;
    // This is a genuine signature by the same key, but over other bytes. Its refusal shows that
    // the installation verifies the archive again and does not lean on the check made at download.
    updates.pending.value->release.signature = key.sign("something else");
    // The flag is set by hand, so finding it false afterwards shows that the installation clears
    // it even when it fails.
    updates.install_running = true;
    auto refused = testing::run_task(install_downloaded_update(updater()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(update_status_snapshot(updates).phase, "ready");
    EXPECT_EQ(update_status_snapshot(updates).error, install_failed);
    EXPECT_FALSE(updates.install_running);
    ASSERT_TRUE(updates.pending.value && updates.pending.value->archive);
    EXPECT_EQ(testing::read_file(prefix.path() / "sorvel/bin/sorvel"), "old version");

    updates.pending.value->release.signature = kept;
    auto installed = testing::run_task(install_downloaded_update(updater()));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(testing::read_file(prefix.path() / "sorvel/bin/sorvel"), "#!/bin/sh\necho Sorvel 1.1.0\n");
    EXPECT_EQ(testing::read_file(prefix.path() / "sorvel/libexec/sorvel/sorvel-credentials"), frozen_broker);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefix.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sorvel"}) << "the old folder and the staging folder are gone";
    EXPECT_FALSE(updates.pending.value);
    // Nothing left to install.
    auto empty = testing::run_task(install_downloaded_update(updater()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "The downloaded update is unavailable. Check for updates again.");
    EXPECT_EQ(update_status_snapshot(updates).phase, "error");
}

// When the install folder is not writable the installation runs as root
// through pkexec. pkexec itself needs a polkit agent and a person to answer
// it, so stand-ins with its exit statuses take its place: 126 dismissed, 127
// refused, and ones that grant and run the command as given, some after
// changing the checked tree the way another process of the user could.
TEST(PrivilegedInstall, CopiesChecksAndSwapsOrNamesWhyNot) {
    testing::TempDir dir;
    // The name holds a space, a command substitution and single quotes. Pasted into a shell script
    // it could run touch and create a file named pwned, which the test looks for at the end.
    const auto parent = dir.path() / "opt $(touch pwned) 'x'";
    const auto prefix = parent / "sorvel";
    const auto tree = dir.path() / "checked" / "sorvel";
    fs::create_directories(prefix / "bin");
    testing::write_file(prefix / "bin/sorvel", "old");
    const std::vector<std::pair<std::string, std::string>> files{
        {"bin/sorvel", "new"}, {"libexec/sorvel/sorvel-credentials", frozen_broker}, {"share/sorvel/Sorvel-build.json", "{}"}};
    std::string manifest;
    for (const auto& [path, content] : files) manifest += testing::sha256_hex(content) + "  " + path + "\n";
    // The checks form a chain: the digest fixes the manifest's text, and the manifest fixes each
    // file's content. The digest is passed as an argument, apart from the tree, so changing the
    // tree does not change it.
    const auto digest = testing::sha256_hex(manifest);
    auto make_tree = [&] {
        fs::remove_all(tree);
        for (const auto& [path, content] : files) {
            fs::create_directories((tree / path).parent_path());
            testing::write_file(tree / path, content);
        }
        testing::write_file(tree / "share/sorvel/Sorvel-files.sha256", manifest);
        fs::permissions(tree / "bin/sorvel", fs::perms(0755));
    };
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(parent)) names.push_back(entry.path().filename().string());
        return names;
    };

    // After "sh -c" and the script, the next word becomes $0, here "sorvel-update", and the five
    // after it become $1 to $5, ending with the digest. With the four words before them that makes
    // 4 + 1 + 5 = 10.
    const auto command = privileged_install_command(prefix, tree, parent / "aside", parent / "staging", digest);
    ASSERT_EQ(command.size(), 10u);
    EXPECT_EQ((std::vector<std::string>{command[0], command[1], command[2], command[4]}),
              (std::vector<std::string>{"pkexec", "/bin/sh", "-c", "sorvel-update"}));
    EXPECT_EQ((std::vector<std::string>(command.begin() + 5, command.end())),
              (std::vector<std::string>{prefix.string(), tree.string(), (parent / "aside").string(),
                                        (parent / "staging").string(), digest}));
    EXPECT_EQ(command[3].find("pwned"), std::string::npos) << "paths never enter the script";

    // The stand-in's own arguments are pkexec's: "$6" is the checked tree.
    auto stand_in = [&](const std::string& name, const std::string& body) {
        // Counting from the word after "pkexec", /bin/sh is $1, -c is $2, the script is $3,
        // "sorvel-update" is $4 and the install folder is $5, which puts the tree at $6.
        const auto path = dir.path() / name;
        testing::write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    // A program that does not exist is told apart from one that refuses with 127, and a refusal
    // carries what was written to standard error in parentheses.
    const struct {
        std::string pkexec;
        std::string cause;
    } refusals[] = {
        {(dir.path() / "no-such-pkexec").string(), pkexec_missing},
        {stand_in("dismissed", "exit 126"), pkexec_dismissed},
        {stand_in("refused", "echo 'Error executing command as another user: Not authorized' >&2; exit 127"),
         std::string(pkexec_refused) + " (Error executing command as another user: Not authorized)"},
    };
    make_tree();
    for (const auto& refusal : refusals) {
        auto answer = privileged_install_tree(prefix, tree, digest, refusal.pkexec);
        ASSERT_FALSE(answer) << refusal.pkexec;
        EXPECT_EQ(answer.error(), refusal.cause);
        EXPECT_EQ(testing::read_file(prefix / "bin/sorvel"), "old") << "nothing is installed";
    }
    // The refusals above install nothing and run for any user. From here on the command is really
    // carried out, and giving files to root needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "the granted installation gives the files to root";

    const std::string changed = "the privileged installation failed with status 3 (";
    // Each change leaves something in order, so a different check has to notice it. Writing X at
    // offset 1 turns "new" into "nXw", with the length unchanged. Rewriting the manifest along
    // with the file makes the two agree, so the digest has to show it. An added file leaves the
    // listed ones matching. The moved folder can still be reached through its link with the same
    // contents, so comparing hashes alone would let it pass.
    const struct {
        const char* what;
        std::string change;  // run by the stand-in before it grants
        std::string cause;
    } races[] = {
        {"one byte changed", "printf X | dd of=\"$6/bin/sorvel\" bs=1 seek=1 conv=notrunc 2>/dev/null",
         changed + "an update file changed after it was checked)"},
        {"file and manifest rewritten together",
         "printf evil > \"$6/bin/sorvel\"; sed -i \"s/^[0-9a-f]*  bin\\/sorvel$/$(printf evil | sha256sum | cut -c1-64)  "
         "bin\\/sorvel/\" \"$6/share/sorvel/Sorvel-files.sha256\"",
         changed + "the update manifest changed after it was checked)"},
        {"file added", "printf extra > \"$6/bin/extra\"", changed + "the update holds a file its manifest does not list)"},
        {"file made a link", "ln -sf /etc/passwd \"$6/share/sorvel/Sorvel-build.json\"",
         changed + "the update holds a link or a special file)"},
        {"folder made a link", "mv \"$6/libexec\" \"$6/../libexec\"; ln -s ../libexec \"$6/libexec\"",
         changed + "the update holds a link or a special file)"},
    };
    for (const auto& race : races) {
        make_tree();
        fs::remove_all(tree.parent_path() / "libexec");
        auto answer = privileged_install_tree(prefix, tree, digest, stand_in("racing", race.change + "\nexec \"$@\""));
        ASSERT_FALSE(answer) << race.what;
        EXPECT_EQ(answer.error(), race.cause) << race.what;
        EXPECT_EQ(testing::read_file(prefix / "bin/sorvel"), "old") << race.what << ": nothing is installed";
        EXPECT_EQ(leftovers(), std::vector<std::string>{"sorvel"}) << race.what << ": no staging folder is left";
    }
    // The tree still holds the link the last race put there, yet the answer names the manifest, so
    // the digest's form is judged before the tree's contents.
    EXPECT_EQ(privileged_install_tree(prefix, tree, "not a digest", stand_in("granted", "exec \"$@\"")).error(),
              "the update manifest is unknown");

    make_tree();
    fs::permissions(tree / "share/sorvel/Sorvel-build.json", fs::perms(0666));  // the user's copy may be loose
    auto granted = privileged_install_tree(prefix, tree, digest, stand_in("granted", "exec \"$@\""));
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(testing::read_file(prefix / "bin/sorvel"), "new");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"sorvel"}) << "the old folder and the staging folder are gone";
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << entry.path();
        // The mask covers the setuid, setgid and sticky bits (07000) and writing by group and
        // others (022). The file loosened to 0666 above would give 0666 & 07022 = 022 and fail,
        // while 0644 gives 0, so the user's permissions must not be copied as they are.
        EXPECT_EQ(info.st_mode & 07022, 0u) << entry.path();
    }
    // The recursive iterator does not visit the folder it starts from, so the install folder
    // itself is checked here.
    EXPECT_EQ(fs::status(prefix).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(prefix / "bin/sorvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace sorvel::updates
