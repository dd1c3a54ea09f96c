// Opening and saving SQL documents: encodings and limits, the baseline
// check, metadata and link structure kept, concurrent saves, and the
// ownership failure seen by an unprivileged user.

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "project_sql/sql_document.hpp"
#include "../support/unprivileged_user.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using project_sql::SaveSqlFileRequest;
using project_sql::SqlFileBaseline;
using testing::names_with_prefix;
using testing::read_file;
using testing::write_file;

// Points straight into the production constant, so it reads as a C string only while that constant
// is a null-terminated literal. Both uses depend on this: the table of cases stores it as const
// char*, and the race test compares it with std::string.
constexpr const char* changed = project_sql::sql_file_changed.data();
// 2 MiB is 2'097'152 bytes. The tests use exactly that size as the largest accepted text and
// 2'097'153 as the first refused one.
constexpr const char* too_large = "SQL files must be 2 MiB or smaller.";

// Builds the result from the returned size, because an ACL attribute is binary and may hold zero
// bytes. An attribute that is missing, unreadable or longer than 4096 bytes comes back as an empty
// string.
std::string xattr(const fs::path& path, const char* name) {
    char value[4096];
    ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// Uses lstat, so for a symbolic link this describes the link and not its target. The struct is
// zero-filled first, and a failed call therefore yields zeros instead of stale memory.
struct stat status_of(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// GoogleTest builds a new fixture object for each test, so the directory, the authorized paths and
// the project flag never carry over. Within one test they do persist: what open() or a Save As
// adds to `authorized` decides whether a later plain save is let through.
class SqlDocument : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Canonical, because several tests compare returned paths as strings and a temporary directory
    // reached through a link would not match. It is initialized from `dir`, so it must stay
    // declared after it.
    fs::path base = fs::canonical(dir.path());
    platform::AuthorizedPaths authorized;
    // Answer given by the context's callback. The lambda reads the member at call time, so a test
    // can change it between two saves.
    bool project_file = false;

    // Makes a new context for each call but hands it the fixture's own `authorized`, so an
    // authorization earned by one save is seen by the next. The defaults describe a plain save
    // with no baseline and no dialog.
    std::expected<project_sql::SavedSqlFile, std::string> save(std::string path, std::string sql,
                                                               std::optional<SqlFileBaseline> baseline = std::nullopt,
                                                               bool chosen_in_dialog = false) {
        project_sql::SaveSqlFileContext context{[this](const std::string&) { return project_file; }, authorized};
        return project_sql::save_sql_file_task(
            SaveSqlFileRequest{std::move(path), chosen_in_dialog, std::move(sql), std::move(baseline)}, context);
    }
    // Returns an empty string on success, so a single comparison with "" checks for success and
    // prints the real message when it fails.
    std::string save_error(std::string path, std::string sql, std::optional<SqlFileBaseline> baseline = {}) {
        auto saved = save(std::move(path), std::move(sql), std::move(baseline));
        return saved ? "" : saved.error();
    }
    // Save As onto a path chosen in the dialog.
    std::string save_as_error(const fs::path& chosen, std::string sql, std::optional<SqlFileBaseline> baseline = {}) {
        auto saved = save(chosen.string(), std::move(sql), std::move(baseline), true);
        return saved ? "" : saved.error();
    }
    std::expected<project_sql::SqlFileContent, std::string> open(const fs::path& path) {
        return project_sql::open_sql_file_task(path, authorized);
    }
    // Looks for leftover staging files in the test directory itself. Tests that save inside a
    // subfolder have to run names_with_prefix on that folder.
    std::vector<std::string> staging_left() const { return names_with_prefix(base, ".sorvel-save-"); }
};

TEST_F(SqlDocument, OpeningChecksEncodingSizeAndTypeAndDropsTheMark) {
    // 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence, and the quote that follows is
    // no continuation byte, so the text is invalid.
    write_file(base / "latin.sql", "select 'caf\xE9'");
    write_file(base / "big.sql", std::string(2'097'153, ' '));
    write_file(base / "exact.sql", std::string(2'097'152, ' '));
    write_file(base / "mark.sql", "\xEF\xBB\xBFselect 1;\r\n");
    // Three bytes of mark and no text: must open as an empty document, not as an error.
    write_file(base / "only-mark.sql", "\xEF\xBB\xBF");
    ::mkfifo((base / "pipe.sql").c_str(), 0600);
    EXPECT_EQ(open(base / "latin.sql").error(), "The selected SQL file must use UTF-8 text encoding.");
    EXPECT_EQ(open(base / "big.sql").error(), too_large);
    // Opening a FIFO for reading normally waits for a writer, and none exists here. An
    // implementation that blocks before checking the type would hang this test instead of failing
    // it.
    EXPECT_EQ(open(base / "pipe.sql").error(), "Select a regular SQL file.");
    EXPECT_EQ(open(base).error(), "Select a regular SQL file.");
    EXPECT_EQ(open(base / "missing.sql").error(), "The selected SQL file could not be opened.");
    EXPECT_EQ(open(base / "exact.sql")->sql.size(), 2'097'152u);
    EXPECT_EQ(open(base / "only-mark.sql")->sql, "");
    // The mark goes but the CRLF stays: opening does not normalize line endings.
    EXPECT_EQ(*open(base / "mark.sql"), (project_sql::SqlFileContent{(base / "mark.sql").string(), "mark.sql", "select 1;\r\n"}));
    EXPECT_EQ(open("relative.sql").error(), "Select an absolute SQL file path.");
}

TEST_F(SqlDocument, AnOpenedFileSavesWithoutADialogAndOthersNeedSaveAs) {
    write_file(base / "q.sql", "select 1");
    write_file(base / "other.sql", "select 2");
    // This open is what authorizes q.sql. The save below uses no dialog and project_file is still
    // false, so without it the save would be refused like the one to other.sql.
    ASSERT_TRUE(open(base / "q.sql"));
    EXPECT_EQ(save_error((base / "q.sql").string(), "select 10", SqlFileBaseline{(base / "q.sql").string(), "select 1"}), "");
    EXPECT_EQ(read_file(base / "q.sql"), "select 10");
    EXPECT_EQ(save_error((base / "other.sql").string(), "x"), "Use Save As to choose this SQL file destination.");
    // From here the callback accepts the path, so other.sql saves although it was never opened.
    // The refusals that follow therefore come from the path itself and not from missing
    // authorization.
    project_file = true;
    EXPECT_EQ(save_error((base / "other.sql").string(), "x"), "");
    EXPECT_EQ(save_error("relative.sql", "x"), "Select an absolute SQL file path.");
    // std::filesystem reports ".." as the filename of this path, not an empty name, so a test for
    // emptiness alone would let it through.
    EXPECT_EQ(save_error((base / "..").string(), "x"), "The SQL file requires a file name.");
    EXPECT_EQ(save_error(base.string(), "x"), "Select a regular SQL file.");
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(SqlDocument, TheBaselineIsComparedModuloMarkAndCrlf) {
    const auto file = base / "q.sql";
    project_file = true;
    // Uses LF endings and no mark. Cases that leave baseline_sql unset send this text unchanged.
    const SqlFileBaseline baseline{file.string(), "select 1;\nselect 2;\n"};
    struct Case {
        std::string on_disk;
        std::optional<std::string> baseline_sql;
        const char* error;
    };
    // Normalization applies to the disk side only. CRLF, lone CR and a leading mark on disk all
    // match the LF baseline, while a CRLF baseline against an LF file counts as changed. Bytes
    // that are not UTF-8 are also reported as a change, not as an encoding error.
    for (const Case& c : {
             Case{"select 1;\r\nselect 2;\r\n", std::nullopt, ""},
             Case{"\xEF\xBB\xBFselect 1;\nselect 2;\n", std::nullopt, ""},
             Case{"select 1;\rselect 2;\r", std::nullopt, ""},
             Case{"select 1;\nselect 3;\n", std::nullopt, changed},
             Case{"select 1;\nselect 2;\n", std::string("select 1;\r\nselect 2;\r\n"), changed},
             Case{"caf\xE9", std::nullopt, changed},
         }) {
        // Written again for each case, because an accepted save has replaced the previous content.
        write_file(file, c.on_disk);
        SqlFileBaseline sent = baseline;
        if (c.baseline_sql) sent.sql = *c.baseline_sql;
        EXPECT_EQ(save_error(file.string(), "select 1;\nselect 2;\n", sent), c.error) << c.on_disk;
        // `*c.error` is the first character of the expected message, so it is zero when success is
        // expected. A refused save must leave the bytes on disk untouched; an accepted one stores
        // the sent text with its LF endings.
        EXPECT_EQ(read_file(file), *c.error ? c.on_disk : "select 1;\nselect 2;\n");
    }
}

TEST_F(SqlDocument, TextsOfExactlyTwoMebibytesAreSaved) {
    EXPECT_EQ(save_as_error(base / "x.sql", std::string(2'097'152, 'a')), "");
    EXPECT_EQ(read_file(base / "x.sql").size(), 2'097'152u);
    EXPECT_EQ(save_as_error(base / "y.sql", std::string(2'097'153, 'a')), too_large);
    // The baseline text has its own size check. It fails here even though the new text is one byte
    // and the baseline names a different file.
    EXPECT_EQ(save_as_error(base / "y.sql", "a", SqlFileBaseline{"/x.sql", std::string(2'097'153, 'a')}), too_large);
    EXPECT_FALSE(fs::exists(base / "y.sql"));
}

TEST_F(SqlDocument, ADeletedFileIsNotRecreatedUnderItsBaseline) {
    const auto file = base / "q.sql";
    write_file(file, "select 1");
    // Authorizes the path, so the refusal of the plain save below can only come from the baseline
    // and the missing file.
    ASSERT_TRUE(open(file));
    fs::remove(file);
    const SqlFileBaseline baseline{file.string(), "select 1"};
    EXPECT_EQ(save_error(file.string(), "draft", baseline), changed);
    // The "." makes this path differ from the baseline's as a string. It must still be recognized
    // as the same file, or Save As would quietly recreate a deleted document.
    EXPECT_EQ(save_as_error(base / "." / "q.sql", "draft", baseline), changed);
    // A different destination, so the baseline does not apply and the draft is created.
    EXPECT_EQ(save_as_error(base / "copy.sql", "draft", baseline), "");
    EXPECT_EQ(read_file(base / "copy.sql"), "draft");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SqlDocument, SaveAsToANewNameCreatesItWithTheUmaskAndAuthorizesIt) {
    // The umask belongs to the whole process, so it is restored right after the save and before
    // any assertion can leave the test. A new file gets 0666 & ~027 = 0640.
    const mode_t old_mask = ::umask(027);
    auto saved = save((base / "new.sql").string(), "select 1", {}, true);
    ::umask(old_mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (project_sql::SavedSqlFile{(base / "new.sql").string(), "new.sql"}));
    EXPECT_EQ(testing::mode_of(base / "new.sql"), 0640u);
    // No dialog and project_file false: this passes only because the Save As above authorized the
    // path.
    EXPECT_EQ(save_error((base / "new.sql").string(), "select 2", SqlFileBaseline{(base / "new.sql").string(), "select 1"}), "");
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(SqlDocument, ReplacingKeepsModeOwnerGroupAttributesAndAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    const auto file = base / "kept.sql";
    write_file(file, "select 1");
    ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.sorvel-test", "kept", 4, 0), 0);
    // Set after chmod on purpose. With an ACL present the group bits of the mode show the mask, so
    // m::rw- turns 0640 into 0660.
    acl_t acl = ::acl_from_text("u::rw-,u:4545:rw-,g::r--,m::rw-,o::---");
    ASSERT_EQ(::acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
    ::acl_free(acl);
    const std::string acl_before = xattr(file, "system.posix_acl_access");
    // Two old, distinct times, so a carried-over value can be told from a fresh one. They are set
    // last, because the steps above would otherwise disturb them.
    const struct timespec old_times[2] = {{1'000'000, 0}, {2'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    const struct stat before = status_of(file);

    // Save As onto this existing file: the baseline of another file does not apply.
    ASSERT_EQ(save_as_error(file, "select 2", SqlFileBaseline{"/elsewhere.sql", "x"}), "");
    // Taken before read_file, since reading the file may itself move the access time checked
    // below.
    const struct stat after = status_of(file);
    EXPECT_EQ(read_file(file), "select 2");
    // A new inode shows that the file was replaced, not rewritten in place. That is why owner,
    // attributes and ACL have to be copied across and are checked one by one.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0660u);  // the group bits show the ACL's mask
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(xattr(file, "user.sorvel-test"), "kept");
    EXPECT_EQ(xattr(file, "system.posix_acl_access"), acl_before);
    // The access time is carried over from the old file, while the modification time must be that
    // of the save.
    EXPECT_EQ(after.st_atim.tv_sec, 1'000'000);
    EXPECT_GT(after.st_mtim.tv_sec, 2'000'000);
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(SqlDocument, ModeIsKeptWithoutAnAcl) {
    const auto file = base / "plain.sql";
    write_file(file, "a");
    // Differs from the 0644 that a new file gets under the common umask 022, so a mode that was
    // not copied would show.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(open(file));
    ASSERT_EQ(save_error(file.string(), "b", SqlFileBaseline{file.string(), "a"}), "");
    EXPECT_EQ(testing::mode_of(file), 0640u);
}

TEST_F(SqlDocument, LinksAreWrittenThroughAndHardLinksRefused) {
    fs::create_directory(base / "elsewhere");
    // The target sits in another folder, so the test can tell whether the save followed the link
    // or replaced it.
    const auto target = base / "elsewhere" / "t.sql";
    write_file(target, "old");
    fs::create_symlink(target, base / "link.sql");
    project_file = true;
    auto saved = save((base / "link.sql").string(), "new", SqlFileBaseline{(base / "link.sql").string(), "old"});
    ASSERT_TRUE(saved) << saved.error();
    // The caller gets back the path it asked for, not the resolved target, so the document keeps
    // its identity.
    EXPECT_EQ(saved->path, (base / "link.sql").string());
    EXPECT_TRUE(fs::is_symlink(base / "link.sql"));
    EXPECT_EQ(read_file(target), "new");
    // Checks the target's folder, because a rename into place needs the staging file on the
    // target's file system.
    EXPECT_TRUE(names_with_prefix(base / "elsewhere", ".sorvel-save-").empty());

    fs::create_symlink(base / "nowhere.sql", base / "dangling.sql");
    EXPECT_EQ(save_error((base / "dangling.sql").string(), "x"), "The SQL file link cannot be resolved. Choose Save As.");

    fs::create_hard_link(target, base / "second.sql");
    // Replacing one name of a hard-linked file would leave the other name on the old content, so
    // the save is refused and the file stays as it was.
    EXPECT_EQ(save_error(target.string(), "x"), "This SQL file has multiple hard links. Choose Save As to save a separate file.");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(save_as_error(base / "separate.sql", "x"), "");
}

TEST_F(SqlDocument, OfTwoConcurrentSavesFromOneBaselineOneWins) {
    const auto file = base / "race.sql";
    project_file = true;
    for (int round = 0; round < 20; ++round) {
        // Restores the baseline text, since the winner of the previous round has replaced it.
        write_file(file, "base");
        std::atomic<int> ready{0};
        // Each thread writes only its own element, and both are read after the joins, so no lock
        // is needed.
        std::string results[2];
        auto run = [&](int which) {
            // Each thread waits until the other has started, which makes the two saves overlap.
            // Without this the first could finish before the second begins.
            ++ready;
            while (ready < 2) std::this_thread::yield();
            results[which] = save_error(file.string(), "text " + std::to_string(which), SqlFileBaseline{file.string(), "base"});
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        // Two winners would mean that one save silently overwrote the other; none would mean that
        // both were turned away.
        const int winners = (results[0].empty() ? 1 : 0) + (results[1].empty() ? 1 : 0);
        ASSERT_EQ(winners, 1) << results[0] << " | " << results[1];
        const std::string& loss = results[0].empty() ? results[1] : results[0];
        // Timing decides which message the loser gets, so both are accepted: the plain baseline
        // mismatch, or a change noticed while saving.
        EXPECT_TRUE(loss == changed ||
                    loss == "The SQL file changed or was removed while saving. Review the file or choose Save As before trying again.")
            << loss;
        EXPECT_EQ(read_file(file), results[0].empty() ? "text 0" : "text 1");
    }
    EXPECT_TRUE(staging_left().empty());
}

TEST_F(SqlDocument, AnotherOwnersGroupWritableFileCannotBeTakenOver) {
    auto user = testing::unprivileged_user();
    if (!user) GTEST_SKIP() << "the unprivileged-user test service is not running";
    const auto folder = base / "shared";
    fs::create_directory(folder);
    // The user owns the folder and may create and rename files in it, so directory permissions do
    // not stop the save. What remains is that the replacement cannot be given to root.
    ASSERT_EQ(::chown(folder.c_str(), user->uid, user->gid), 0);
    const auto file = folder / "theirs.sql";
    write_file(file, "theirs");
    ASSERT_EQ(::chown(file.c_str(), 0, user->shared_gid), 0);  // root's file, writable by a group the user is in
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    // Lets the other user pass through the test directory to reach the shared folder.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);

    const std::string error = testing::run_as(*user, [&] {
        // A set of its own with nothing authorized. The request passes as a dialog choice, so the
        // error below comes from the ownership step and not from the authorization check.
        platform::AuthorizedPaths set;
        project_sql::SaveSqlFileContext context{[](const std::string&) { return false; }, set};
        auto saved = project_sql::save_sql_file_task(SaveSqlFileRequest{file.string(), true, "mine", std::nullopt}, context);
        return saved ? std::string("saved") : saved.error();
    });
    EXPECT_EQ(error, "The SQL file's permissions and metadata could not be preserved: File ownership could not be preserved.");
    EXPECT_EQ(read_file(file), "theirs");
    EXPECT_TRUE(names_with_prefix(folder, ".sorvel-save-").empty());
}

}  // namespace
}  // namespace sorvel
