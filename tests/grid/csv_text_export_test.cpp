// Saving CSV text the interface prepared, through the real command table:
// byte-for-byte contents, the size limit before any dialog, the dismissed
// dialog, what may stand at the destination, the replaced file's mode and
// extended attributes, and that no ".sorvel-csv-" file is ever left behind.
// The save dialog answers as the shell's GTK dialog would.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "../support/call_capture.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "../support/unprivileged_user.hpp"
#include "grid/csv_text_export.hpp"
#include "platform/persist_file.hpp"

namespace sorvel::testing {
namespace {

using command::FileDialogAnswer;
using command::FileDialogRequest;

class CsvTextExport : public ::testing::Test {
protected:
    // The presenter records the request and answers at once with whatever answer holds, so a test
    // sets its choice before it calls save().
    void SetUp() override {
        app.file_dialogs().set_presenter([this](FileDialogRequest request, std::function<void(FileDialogAnswer)> done) {
            std::lock_guard lock(mutex);
            dialogs.push_back(request);
            done(answer);
        });
    }

    command::CommandOutcome save(const std::string& csv) { return call_command(app, "export_csv", {{"csv", csv}}); }
    void choose(const std::filesystem::path& path) { answer = {FileDialogAnswer::Outcome::chosen, path}; }
    // Temporary files are created beside the destination, so looking in this folder finds one that
    // was not renamed or removed.
    std::vector<std::string> leftovers() { return names_with_prefix(folder.path(), ".sorvel-csv-"); }

    app::Application app{app::AppConfig{}};
    TempDir folder;
    std::mutex mutex;
    std::vector<FileDialogRequest> dialogs;
    // Left at its default, this is the dismissed dialog.
    FileDialogAnswer answer;
};

// An unexpected success turns into readable text, so comparing it with an error message fails
// without reading an error that is not there.
std::string failure_text(const command::CommandOutcome& outcome) {
    if (outcome) return "(succeeded)";
    return outcome.error().get<std::string>();
}

TEST_F(CsvTextExport, WritesTheTextUnchangedToANewFile) {
    // The text mixes CRLF with a lone LF, has an empty last field, a byte order mark in the middle
    // and a non-ASCII letter, and ends without a line break. Any tidying of line ends or encoding
    // would change the bytes.
    const std::string csv = "\"a\",\"b\"\r\n\"x,y\",\r\n\"\",\"1\"\n\xEF\xBB\xBF\"é\"";
    choose(folder / "rows.csv");
    auto reply = save(csv);
    ASSERT_TRUE(reply) << failure_text(reply);
    EXPECT_EQ(*reply, command::ReplyJson(true));
    EXPECT_EQ(read_file(folder / "rows.csv"), csv);
    EXPECT_TRUE(leftovers().empty());

    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogRequest::Kind::save_file);
    EXPECT_EQ(dialogs[0].title, "Export query results");
    EXPECT_EQ(dialogs[0].suggested_name, "query-results.csv");
    EXPECT_EQ(dialogs[0].window_label, "main");
    ASSERT_EQ(dialogs[0].filters.size(), 1u);
    EXPECT_EQ(dialogs[0].filters[0].name, "CSV");
    EXPECT_EQ(dialogs[0].filters[0].patterns, std::vector<std::string>{"*.csv"});
}

// Rows may hold what others on the machine must not read: a new file is its owner's alone, as a result export is.
TEST_F(CsvTextExport, ANewFileIsReadableByItsOwnerAlone) {
    // Under this mask a file created with the usual 0666 would end up as 0644, so 0600 can only
    // come from a mode asked for explicitly. The mask belongs to the whole process and is put back
    // before the assertion, which may leave the test early.
    const mode_t previous = ::umask(022);
    choose(folder / "new.csv");
    auto reply = save("a\r\n");
    ::umask(previous);
    ASSERT_TRUE(reply) << failure_text(reply);
    EXPECT_EQ(mode_of(folder / "new.csv"), 0600u);
}

TEST_F(CsvTextExport, ADismissedDialogAnswersFalseAndWritesNothing) {
    answer = {};
    auto reply = save("a\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, command::ReplyJson(false));
    // The whole folder is checked, so neither a destination nor a temporary file may appear.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(CsvTextExport, AChoiceThatIsNoLocalPathIsRefused) {
    answer = {FileDialogAnswer::Outcome::not_local, {}};
    EXPECT_EQ(failure_text(save("a")), "The selected CSV destination is unavailable.");
}

// The limit is inclusive: 30,000,000 bytes are written and 30,000,001 are refused. The dialog
// count staying at one shows that the size is checked before the user is asked, and the first file
// keeps its length.
TEST_F(CsvTextExport, ThirtyMillionBytesPassAndOneMoreIsRefusedBeforeAnyDialog) {
    choose(folder / "big.csv");
    std::string csv(grid::max_csv_text_bytes, 'x');
    auto reply = save(csv);
    ASSERT_TRUE(reply) << failure_text(reply);
    EXPECT_EQ(std::filesystem::file_size(folder / "big.csv"), 30'000'000u);
    EXPECT_EQ(dialogs.size(), 1u);

    csv.push_back('y');
    EXPECT_EQ(failure_text(save(csv)), "This CSV is too large to export.");
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(folder / "big.csv"), 30'000'000u);
}

// A rename puts a new inode at the path, so mode, owner, group and extended attributes survive
// only if they are copied to the temporary file first.
TEST_F(CsvTextExport, AReplacedFileKeepsItsModeAndExtendedAttributes) {
    const auto path = folder / "kept.csv";
    // The old text is longer than the new, so writing over it in place without truncating would
    // leave a visible tail.
    write_file(path, "old contents that are longer than the new ones\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const char value[] = "kept";
    // Some file systems refuse user attributes. The result is remembered and the attribute checks
    // run only where setting one worked. The length 4 leaves out the terminating zero, which the
    // zero-filled read_back buffer supplies later.
    const bool attributes = ::setxattr(path.c_str(), "user.sorvel.note", value, 4, 0) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    choose(path);
    auto reply = save("new\r\n");
    ASSERT_TRUE(reply) << failure_text(reply);
    EXPECT_EQ(read_file(path), "new\r\n");
    EXPECT_EQ(mode_of(path), 0640u);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced by a rename";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (attributes) {
        char read_back[8] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.sorvel.note", read_back, sizeof read_back), 4);
        EXPECT_STREQ(read_back, "kept");
    }
    EXPECT_TRUE(leftovers().empty());
}

// A symbolic link is refused even when it leads to a regular file, so the check has to look at the
// link itself and not at what it points to.
TEST_F(CsvTextExport, OnlyARegularFileMayStandAtTheDestination) {
    std::filesystem::create_directory(folder / "a-folder.csv");
    choose(folder / "a-folder.csv");
    EXPECT_EQ(failure_text(save("a")), "Select a regular CSV file destination.");

    write_file(folder / "target.csv", "target\n");
    std::filesystem::create_symlink(folder / "target.csv", folder / "link.csv");
    choose(folder / "link.csv");
    EXPECT_EQ(failure_text(save("a")), "Select a regular CSV file destination.");
    // Writing through the link would have changed the target, and renaming over it would have
    // replaced the link. Both must be as they were.
    EXPECT_EQ(read_file(folder / "target.csv"), "target\n");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.csv"));

    // A dangling link looks absent to a check that follows links. It must not pass for a new file,
    // nor may its target be created.
    std::filesystem::create_symlink(folder / "missing.csv", folder / "dangling.csv");
    choose(folder / "dangling.csv");
    EXPECT_EQ(failure_text(save("a")), "Select a regular CSV file destination.");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.csv"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CsvTextExport, AMissingFolderNamesTheFileAndTheSystemsReason) {
    const auto path = folder / "no-such-folder" / "rows.csv";
    choose(path);
    EXPECT_EQ(failure_text(save("a")), "The CSV file " + path.string() + " could not be written: " + std::strerror(ENOENT) + ".");
}

// A bare file name has an empty parent path, which leaves no folder for the temporary file. The
// function is called directly, without a dialog.
TEST_F(CsvTextExport, APathWithoutAFolderIsRefused) {
    EXPECT_EQ(grid::save_csv_text("rows.csv", "a").error(), "Select a CSV destination folder.");
}

// Permission and ownership failures, seen by the unprivileged test user
// (the suite runs as root, whom permissions do not stop).
TEST_F(CsvTextExport, AnUnprivilegedUserCannotOverwriteOrTakeOverAnotherOwnersFile) {
    auto user = unprivileged_user();
    if (!user) GTEST_SKIP() << "the unprivileged-user test service is not running";
    const auto shared = folder / "shared";
    std::filesystem::create_directory(shared);
    // The user owns this folder and may create and rename files in it, so the refusals for the two
    // files inside must come from the files themselves.
    ASSERT_EQ(::chown(shared.c_str(), user->uid, user->gid), 0);
    // The other user has to be able to pass through the temporary folder to reach anything below
    // it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);

    const auto locked = shared / "locked.csv";
    write_file(locked, "locked\n");
    // Replacing a file by rename needs write permission on the folder alone, so a read-only file
    // would not stop it. The expected EACCES shows that permission on the file itself is respected
    // as well.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const auto theirs = shared / "theirs.csv";
    write_file(theirs, "theirs\n");
    ASSERT_EQ(::chown(theirs.c_str(), 0, user->shared_gid), 0);  // root's file, writable by a group the user is in
    // The user may write this file through the group, so it gets past the permission check. The
    // replacement would belong to the user, who cannot give it back to root, and the save is
    // refused over ownership.
    ASSERT_EQ(::chmod(theirs.c_str(), 0664), 0);

    // A folder the user may read but not write.
    const auto read_only = folder / "read-only";
    std::filesystem::create_directory(read_only);
    // No temporary file can be created in this folder. The message still names the chosen
    // destination.
    ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
    const auto inside = read_only / "rows.csv";

    // The work done as the other user comes back as one string, so the three outcomes are joined
    // with "|" and compared together.
    const std::string answers = run_as(*user, [&] {
        auto first = grid::save_csv_text(locked, "a");
        auto second = grid::save_csv_text(theirs, "b");
        auto third = grid::save_csv_text(inside, "c");
        return (first ? std::string("saved") : first.error()) + "|" + (second ? std::string("saved") : second.error()) + "|" +
               (third ? std::string("saved") : third.error());
    });
    const std::string denied = std::string(" could not be written: ") + std::strerror(EACCES) + ".";
    EXPECT_EQ(answers, "The CSV file " + locked.string() + denied +
                           "|The CSV file's permissions and metadata could not be preserved: File ownership could not be preserved." +
                           "|The CSV file " + inside.string() + denied);
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(read_file(locked), "locked\n");
    EXPECT_EQ(read_file(theirs), "theirs\n");
    // The refused saves must also have cleaned up in the folder where the user could create files.
    EXPECT_TRUE(names_with_prefix(shared, ".sorvel-csv-").empty());
}

// A file cannot be renamed onto a directory, which makes the last step fail after the temporary
// file already exists. The failure must remove that file and leave the directory and its entry
// alone.
TEST(PersistTemporaryFile, AFailedRenameDiscardsTheTemporaryFileAndNamesTheError) {
    TempDir folder;
    std::filesystem::create_directory(folder / "occupied");
    write_file(folder / "occupied" / "entry", "x");
    auto temporary = platform::create_temporary_file(folder.path(), ".sorvel-csv-", 0600);
    ASSERT_TRUE(temporary);
    // The path is noted beforehand because the object gives up its file when persisting, as the
    // descriptor of -1 shows afterwards.
    const auto temporary_path = temporary->path();

    auto persisted = platform::persist_temporary_file(*temporary, folder / "occupied");
    ASSERT_FALSE(persisted);
    EXPECT_EQ(persisted.error(), std::string("failed to persist temporary file: ") + std::strerror(EISDIR));
    EXPECT_FALSE(std::filesystem::exists(temporary_path));
    EXPECT_EQ(temporary->fd(), -1);
    EXPECT_TRUE(std::filesystem::exists(folder / "occupied" / "entry"));
}

}  // namespace
}  // namespace sorvel::testing
