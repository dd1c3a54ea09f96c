// Which paths are files of a project's SQL folders, and reading one of them.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "project_sql/folder_settings.hpp"
#include "project_sql/project_files.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The settings file lies in base/data, away from the SQL folders, and is written by the real save
// function, so every check reads the folders from disk. SetUp registers only p/sql for p1; outside
// exists but is not configured.
class ProjectFiles : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path base = fs::canonical(dir.path());
    fs::path sql = base / "p" / "sql";
    fs::path settings = base / "data" / "project-sql-folders.json";
    project_sql::ProjectSqlFolders folders;

    void SetUp() override {
        fs::create_directories(sql / "node_modules");
        fs::create_directories(sql / "sub");
        fs::create_directories(base / "outside");
        configure({sql.string()});
    }
    // Replaces the whole settings file, so folders from an earlier call are gone. A failed
    // ASSERT_TRUE returns from this function only, not from the test that called it.
    void configure(std::vector<std::string> list) {
        project_sql::Config config;
        config.projects["p1"] = std::move(list);
        ASSERT_TRUE(project_sql::save_sql_folder_settings(settings, config));
    }
    // The two layers differ: false is the ordinary answer for a path that does not belong, while
    // an error means the question could not be answered.
    std::expected<bool, std::string> is_project_file(const fs::path& path) {
        return project_sql::is_project_sql_file(folders, settings, "p1", path.string());
    }
    // Returns an empty string when the file was read, and otherwise the message.
    std::string read_error(const fs::path& path) {
        auto read = project_sql::read_project_sql_file_task(folders, settings, "p1", path.string());
        return read ? "" : read.error();
    }
};

TEST_F(ProjectFiles, MembershipFollowsTheNameAndTheFoldersOnTheWay) {
    write_file(sql / "Query.SQL", "select 1");
    write_file(sql / "node_modules" / "dep.sql", "select 1");
    fs::create_symlink(sql / "Query.SQL", sql / "link.sql");
    fs::create_directory_symlink(base / "outside", sql / "linked-dir");
    struct Case {
        fs::path path;
        bool member;
    };
    // The two new.sql files do not exist, so a file about to be created already counts as a
    // member. A bare .sql has no name before its ending, and a relative path answers false, not an
    // error.
    for (const Case& c : {Case{sql / "Query.SQL", true}, Case{sql / "new.sql", true}, Case{sql / "sub" / "new.sql", true},
                          Case{sql / ".sql", false}, Case{sql / "query.sql.bak", false}, Case{sql / "query.sq", false},
                          Case{sql / "node_modules" / "dep.sql", false}, Case{sql / "link.sql", false},
                          Case{sql / "linked-dir" / "x.sql", false}, Case{base / "outside" / "x.sql", false},
                          Case{fs::path("relative.sql"), false}}) {
        auto member = is_project_file(c.path);
        ASSERT_TRUE(member) << c.path;
        EXPECT_EQ(*member, c.member) << c.path;
    }
    // A project id that is too long is an error and not a plain false.
    EXPECT_EQ(project_sql::is_project_sql_file(folders, settings, std::string(513, 'x'), (sql / "a.sql").string()).error(),
              "Open a valid project before reading SQL folders.");
}

TEST_F(ProjectFiles, ReadingRefusesWhatIsNotAPlainProjectFile) {
    write_file(sql / "node_modules" / "dep.sql", "select 1");
    write_file(sql / "target.sql", "select 1");
    fs::create_symlink(sql / "target.sql", sql / "link.sql");
    write_file(base / "outside" / "o.sql", "select 1");
    fs::create_directory_symlink(base / "outside", sql / "away");
    // The length 9 counts the NUL: six letters, the NUL, a space and the digit. Without it the
    // string would stop after "select".
    write_file(sql / "nul.sql", std::string("select\0 1", 9));
    write_file(sql / "latin.sql", "select 'caf\xE9'");
    // One byte above 2 MiB; the spaces are valid text, so size is the only ground for refusal.
    write_file(sql / "big.sql", std::string(2'097'153, ' '));
    ::mkfifo((sql / "pipe.sql").c_str(), 0600);
    struct Case {
        fs::path path;
        const char* error;
    };
    // notes.txt was never created, yet the message is about its name, so the name is checked
    // before the disk. away/o.sql is judged by where the link leads. Opening a pipe for reading
    // normally waits for a writer, so pipe.sql must be refused without such a wait.
    for (const Case& c : {
             Case{sql / "node_modules" / "dep.sql", "This SQL path is in an excluded project directory."},
             Case{sql / "link.sql", "The project SQL file must be a regular file, not a symbolic link."},
             Case{sql / "away" / "o.sql", "The SQL file is outside this project's configured folders."},
             Case{sql / "missing.sql", "The project SQL file is missing or inaccessible."},
             Case{sql / "notes.txt", "Select an absolute .sql file inside a configured project folder."},
             Case{sql / "nul.sql", "Project SQL files must be UTF-8 SQL text without NUL characters."},
             Case{sql / "latin.sql", "Project SQL files must use UTF-8 text encoding."},
             Case{sql / "big.sql", "Project SQL files must be regular files of 2 MiB or smaller."},
             Case{sql / "pipe.sql", "The project SQL file must be a regular file, not a symbolic link."},
         }) {
        EXPECT_EQ(read_error(c.path), c.error) << c.path;
    }
}

TEST_F(ProjectFiles, ReadingAnswersTheCanonicalPathAndTheTextWithoutAMark) {
    write_file(sql / "sub" / "q.sql", "\xEF\xBB\xBFselect 1;\r\n");
    write_file(sql / "exact.sql", std::string(2'097'152, ' '));
    write_file(sql / "mark.sql", "\xEF\xBB\xBF");
    // Unlike a link that leads outside, this one ends inside the configured folder, so reading
    // through it is allowed.
    fs::create_directory_symlink(sql / "sub", sql / "via");
    auto read = project_sql::read_project_sql_file_task(folders, settings, "p1", (sql / "via" / "q.sql").string());
    ASSERT_TRUE(read) << read.error();
    // The answer carries the path through sub and not through the link. The byte order mark is
    // gone, but the line ending \r\n stays as it was.
    EXPECT_EQ(*read, (project_sql::ProjectSqlFileContent{"p1", (sql / "sub" / "q.sql").string(), "q.sql", "select 1;\r\n"}));
    EXPECT_EQ(read_error(sql / "exact.sql"), "");
    // A file with nothing but the mark is valid and reads as empty text.
    EXPECT_EQ(project_sql::read_project_sql_file_task(folders, settings, "p1", (sql / "mark.sql").string())->sql, "");
}

TEST_F(ProjectFiles, NestedFoldersAreJudgedByTheFirstConfiguredOne) {
    const fs::path inner = base / "p" / "node_modules" / "sql";
    fs::create_directories(inner);
    write_file(inner / "x.sql", "select 1");
    // With inner configured by itself, node_modules lies above the configured folder and does not
    // count against the file.
    configure({inner.string()});
    EXPECT_EQ(read_error(inner / "x.sql"), "");
    // Below /p the way runs through node_modules, which /p's files may not.
    configure({(base / "p").string(), inner.string()});
    // Both folders contain the file, but p is configured first and decides: the way from there is
    // node_modules/sql/x.sql. That inner would accept it makes no difference.
    EXPECT_EQ(read_error(inner / "x.sql"), "This SQL path is in an excluded project directory.");
    EXPECT_FALSE(*is_project_file(inner / "x.sql"));
}

TEST_F(ProjectFiles, ABrokenFoldersLockAnswersUnavailable) {
    // An exception thrown while the lock is held leaves it broken for good, so later calls must
    // answer with an error and not go on with state that may be half changed.
    try {
        (void)folders.lock.with([](bool&) -> int { throw 1; });
    } catch (int) {
    }
    // x.sql does not exist, so this message in place of the one for a missing file shows that the
    // lock is consulted first.
    EXPECT_EQ(read_error(sql / "x.sql"), "Project SQL folders are unavailable.");
    EXPECT_EQ(is_project_file(sql / "x.sql").error(), "Project SQL folders are unavailable.");
}

}  // namespace
}  // namespace sorvel
