// Listing a project's SQL folders at and beyond every limit of one scan.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "model/json_form.hpp"
#include "project_sql/folder_scan.hpp"
#include "project_sql/folder_settings.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using project_sql::ProjectSqlFiles;
using testing::write_file;

// Makes an empty file with one open and close, which matters when a test needs tens of thousands
// of entries. Without O_TRUNC an existing file keeps its text.
void touch(const fs::path& path) { ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

// Keeps the order of the listing, so comparing the result with a vector also checks the sorting.
std::vector<std::string> paths_of(const ProjectSqlFiles& listing) {
    std::vector<std::string> paths;
    for (const auto& file : listing.files) paths.push_back(file.path);
    return paths;
}

// Members are initialised in declaration order: dir makes the temporary folder, base resolves it,
// root builds on base. SetUp creates only root, so a test makes whatever else it needs below base.
class FolderScan : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Resolved once here so that expected paths match the scanner's even if the temporary folder
    // is itself reached through a link.
    fs::path base = fs::canonical(dir.path());
    fs::path root = base / "sql";
    void SetUp() override { fs::create_directory(root); }
    // An empty folder list stands for root, so a test that really wants no folders has to call
    // scan_project_sql_folders itself.
    ProjectSqlFiles scan(std::vector<std::string> folders = {}, std::vector<std::string> open = {}) {
        if (folders.empty()) folders = {root.string()};
        return project_sql::scan_project_sql_folders("p1", folders, open);
    }
};

TEST_F(FolderScan, ListsSqlFilesInNameOrderWithTheirWarnings) {
    fs::create_directories(root / "b" / "node_modules");
    write_file(root / "b" / "two.SQL", "select 2");
    // The three leading bytes are the UTF-8 byte order mark; the listed text must come back
    // without them.
    write_file(root / "a.sql", "\xEF\xBB\xBFselect 1");
    write_file(root / ".sql", "hidden");
    write_file(root / "notes.txt", "text");
    write_file(root / "b" / "node_modules" / "dep.sql", "dep");
    // A lone E9 byte is é in Latin-1 but starts an unfinished sequence in UTF-8, so the file is
    // warned about and not listed.
    write_file(root / "latin.sql", "caf\xE9");
    fs::create_symlink(root / "a.sql", root / "link.sql");
    ::mkfifo((root / "pipe.sql").c_str(), 0600);  // never opened, so the scan cannot block on it
    auto listing = scan({root.string(), (base / "gone").string()});
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{(root / "a.sql").string(), (root / "b" / "two.SQL").string()}));
    EXPECT_EQ(listing.files[0].sql, "select 1");
    // A missing folder is reported as a warning and still stays among the roots.
    EXPECT_EQ(listing.roots, (std::vector<std::string>{root.string(), (base / "gone").string()}));
    // The hidden .sql, the text file, the node_modules folder and the pipe are passed over without
    // a warning.
    EXPECT_EQ(listing.warnings, (std::vector<std::string>{
                                    "SQL folder is missing or inaccessible: " + (base / "gone").string(),
                                    (root / "latin.sql").string() + ": Project SQL files must use UTF-8 text encoding.",
                                    "Skipped symbolic link: " + (root / "link.sql").string(),
                                }));
    // Skipping a file for its encoding or type is no truncation; that flag is for limits which cut
    // the scan short.
    EXPECT_FALSE(listing.truncated);
}

TEST_F(FolderScan, NestedAndExcludedFoldersListEveryFileOnce) {
    fs::create_directories(root / "inner");
    fs::create_directories(base / "target");
    write_file(root / "inner" / "x.sql", "x");
    // x.sql can be reached through both inner and root but must appear once. The target folder is
    // refused for its name, even though it was configured directly.
    auto listing = scan({(root / "inner").string(), root.string(), (base / "target").string()});
    EXPECT_EQ(paths_of(listing), std::vector<std::string>{(root / "inner" / "x.sql").string()});
    EXPECT_EQ(listing.warnings, std::vector<std::string>{"Excluded SQL folder: " + (base / "target").string()});
    EXPECT_TRUE(project_sql::scan_project_sql_folders("p1", {}, {}).files.empty());
}

TEST_F(FolderScan, SeventyLevelsListZeroToSixtyFour) {
    fs::path level = root;
    for (int depth = 0; depth <= 70; ++depth) {
        write_file(level / ("level" + std::to_string(depth) + ".sql"), "select 1");
        // The /= moves level itself down before the folder is created, so the next round writes
        // its file one level deeper. Files exist at depths 0 to 70.
        if (depth < 70) fs::create_directory(level /= "d");
    }
    auto listing = scan();
    // Depths 0 to 64 make 65 files. The folder at depth 65 is the first one refused, and the one
    // warning names it; the levels below it add none.
    EXPECT_EQ(listing.files.size(), 65u);
    EXPECT_TRUE(listing.truncated);
    fs::path sixty_five = root;
    for (int depth = 0; depth < 65; ++depth) sixty_five /= "d";
    EXPECT_EQ(listing.warnings, std::vector<std::string>{"SQL folder nesting exceeded 64 levels: " + sixty_five.string()});
}

TEST_F(FolderScan, AFullDirectoryIsCutAndTheWalkGoesOn) {
    fs::create_directories(root / "a-full");
    // One entry more than the 10,000 allowed per folder. The names do not end in .sql, so the
    // limit counts entries of every kind and not just SQL files.
    for (int i = 0; i < 10'001; ++i) touch(root / "a-full" / ("f" + std::to_string(i)));
    fs::create_directories(root / "b");
    write_file(root / "b" / "after.sql", "select 1");
    auto listing = scan();
    EXPECT_TRUE(listing.truncated);
    EXPECT_EQ(listing.warnings, std::vector<std::string>{
                                    "Project SQL traversal reached its 50000-entry or 10000-entries-per-folder limit."});
    // The folder b comes after a-full by name, so its file shows that a full folder ends only its
    // own listing.
    EXPECT_EQ(paths_of(listing), std::vector<std::string>{(root / "b" / "after.sql").string()});
}

TEST_F(FolderScan, FiftyThousandEntriesEndTheWalk) {
    // Six folders of 9,000 stay below the limit for one folder, but their 54,000 files pass the
    // total of 50,000, so only the total can end this scan.
    for (int d = 0; d < 6; ++d) {
        fs::path folder = root / ("d" + std::to_string(d));
        fs::create_directory(folder);
        for (int i = 0; i < 9'000; ++i) touch(folder / ("f" + std::to_string(i)));
    }
    write_file(root / "z.sql", "select 1");
    auto listing = scan();
    EXPECT_TRUE(listing.truncated);
    EXPECT_EQ(listing.warnings.size(), 1u);
    // z.sql sorts after the six folders by name, yet it must be listed: the scan has to take it
    // before the entry total runs out.
    EXPECT_EQ(paths_of(listing), std::vector<std::string>{(root / "z.sql").string()});
}

TEST_F(FolderScan, TheFileAndTextLimitsEndTheWalkWithTheFilesFoundSorted) {
    // The 5,001 files hold one byte each, far from 32 MiB, so the file count is what ends the
    // walk.
    for (int i = 0; i < 5'001; ++i) write_file(root / ("q" + std::to_string(i) + ".sql"), "s");
    auto listing = scan();
    EXPECT_EQ(listing.files.size(), 5'000u);
    EXPECT_TRUE(listing.truncated);
    EXPECT_EQ(listing.warnings, std::vector<std::string>{"Project SQL search reached its 5000-file or 32 MiB SQL-text limit."});
    // The order is that of plain strings, so q10.sql comes before q2.sql.
    EXPECT_TRUE(std::is_sorted(listing.files.begin(), listing.files.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));

    // Emptying root keeps the first half's files from using up the file count, so the second half
    // tests the text limit alone.
    fs::remove_all(root);
    fs::create_directory(root);
    // Each file is 2 MiB, so 16 of them fill the 32 MiB and the seventeenth would make 34.
    for (int i = 0; i < 17; ++i) write_file(root / ("big" + std::to_string(i) + ".sql"), std::string(2'097'152, 's'));
    listing = scan();
    EXPECT_EQ(listing.files.size(), 16u);  // exactly 32 MiB
    EXPECT_TRUE(listing.truncated);
}

TEST_F(FolderScan, AHundredWarningsThenOneClosingLine) {
    // The byte FF never occurs in UTF-8, so each of the 150 files calls for a warning: 100 are
    // kept, and the closing line makes 101.
    for (int i = 0; i < 150; ++i) write_file(root / ("bad" + std::to_string(i) + ".sql"), "\xFF");
    auto listing = scan();
    ASSERT_EQ(listing.warnings.size(), 101u);
    EXPECT_EQ(listing.warnings.back(), "Additional project SQL folder warnings were omitted.");
    EXPECT_FALSE(listing.truncated);
}

TEST_F(FolderScan, OpenPathsMapToTheListedFiles) {
    write_file(root / "a.sql", "a");
    write_file(base / "outside.sql", "o");
    fs::create_directory_symlink(root, base / "alias");
    auto listing = scan({}, {(base / "alias" / "a.sql").string(), (root / "a.sql").string(), (base / "outside.sql").string(),
                             (root / "gone.sql").string()});
    // The path through the alias folder maps to the listed path, and a listed path maps to itself.
    // The file outside the folders and the missing one get no entry rather than an error.
    EXPECT_EQ(listing.aliases, (std::map<std::string, std::string>{{(base / "alias" / "a.sql").string(), (root / "a.sql").string()},
                                                                   {(root / "a.sql").string(), (root / "a.sql").string()}}));
    // The fixed beginning is 28 characters long, so 12 characters of root complete the 40. This
    // pins the names and the order of the first two JSON fields.
    EXPECT_EQ(model::write_json(listing, model::JsonStyle::compact).substr(0, 40),
              R"({"projectId":"p1","roots":[")" + root.string().substr(0, 12));
}

TEST_F(FolderScan, TheCommandBodyChecksOpenPathsBeforeScanning) {
    project_sql::ProjectSqlFolders folders;
    const fs::path settings = base / "data" / "project-sql-folders.json";
    const char* refused = "Too many or oversized open SQL paths were supplied.";
    EXPECT_EQ(project_sql::check_open_sql_paths(folders, "p1", settings, std::vector<std::string>(5'001, "/a.sql")).error(), refused);
    EXPECT_EQ(project_sql::check_open_sql_paths(folders, "p1", settings, {std::string(16'385, 'a')}).error(), refused);
    // The length 3 is given because a string built from the bare literal would end at the NUL and
    // become a harmless "a".
    EXPECT_EQ(project_sql::check_open_sql_paths(folders, "p1", settings, {std::string("a\0b", 3)}).error(), refused);
    // No settings file was written, so p1 has no folders: the answer is a successful, empty
    // listing, and the empty open path is not refused.
    auto empty = project_sql::check_open_sql_paths(folders, "p1", settings, {""});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->roots.empty() && empty->files.empty() && empty->warnings.empty() && !empty->truncated);
    EXPECT_EQ(project_sql::check_open_sql_paths(folders, "", settings, {}).error(), "Open a valid project before reading SQL folders.");
}

}  // namespace
}  // namespace sorvel
