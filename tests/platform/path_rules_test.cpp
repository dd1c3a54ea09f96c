// Paths compared by components, file names and extensions, and the sets of
// paths the user picked in dialogs.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "platform/authorized_paths.hpp"
#include "platform/path_rules.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using platform::AuthorizedPaths;

TEST(PathRules, ComponentsIgnoreDoubledTrailingAndDotSeparators) {
    for (const char* same : {"/a/b", "/a//b", "/a/./b", "/a/b/", "//a/b//."}) {
        EXPECT_TRUE(platform::same_path_components("/a/b", same)) << same;
    }
    // ".." is kept as a component and not folded away, so this path is longer than "/a/b" and
    // differs from it.
    EXPECT_FALSE(platform::same_path_components("/a/b", "/a/b/.."));
    EXPECT_FALSE(platform::same_path_components("/a/b", "a/b"));
    EXPECT_TRUE(platform::has_component_prefix("/p/sql/x.sql", "/p/sql/"));
    EXPECT_TRUE(platform::has_component_prefix("/p/sql", "/p/sql"));
    // The text "/p/sqlx" begins with "/p/sql", but the component sqlx is not sql: prefixes are
    // compared by whole components.
    EXPECT_FALSE(platform::has_component_prefix("/p/sqlx/x.sql", "/p/sql"));
}

TEST(PathRules, PlainNamesAndSqlExtensions) {
    struct Case {
        const char* path;
        bool plain;
        bool sql;
    };
    // The extension is matched without regard to case and only at the end, so a.b.sql passes and
    // query.sql.bak does not. ".sql" is a name without an extension, and a trailing slash still
    // leaves x.sql as the name. A byte that is not UTF-8 does not stop a name from being plain.
    for (const Case& c : {Case{"/p/sql/Query.SQL", true, true}, Case{"/p/sql/q.Sql", true, true},
                          Case{"/p/sql/.sql", true, false}, Case{"/p/sql/query.sql.bak", true, false},
                          Case{"/p/sql/query.sq", true, false}, Case{"/p/sql/a.b.sql", true, true},
                          Case{"/p/sql/..", false, false}, Case{"/", false, false}, Case{"", false, false},
                          Case{"/p/x.sql/", true, true}, Case{"/p/x\xC3\xA9.sql", true, true},
                          Case{"/p/x.s\xFFl", true, false}}) {
        auto name = platform::plain_file_name(c.path);
        EXPECT_EQ(name.has_value(), c.plain) << c.path;
        // The && matters: name is empty for paths such as "/", and reading an empty optional is
        // undefined.
        EXPECT_EQ(name && platform::has_sql_extension(*name), c.sql) << c.path;
    }
}

class AuthorizedPathsTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // real and linked are two spellings of one folder, the second through a symbolic link. Both
    // are built from dir, which must stay declared first.
    fs::path real = dir / "w-sql";
    fs::path linked = dir / "u-sql";
    void SetUp() override {
        fs::create_directory(real);
        fs::create_directory_symlink(real, linked);
    }
};

TEST_F(AuthorizedPathsTest, ANewFileBehindALinkedFolderIsRecordedByItsCanonicalPath) {
    AuthorizedPaths set;
    platform::authorize_path(set, linked / "new.sql");
    // new.sql does not exist yet, so the folder's links are resolved and the file name is appended
    // to the result.
    EXPECT_EQ(platform::normalize_authorized_path(linked / "new.sql"), (fs::canonical(real) / "new.sql").string());
    testing::write_file(real / "new.sql", "select 1");
    // Now the file exists and can be resolved itself. The entry recorded before it was created
    // must still match, whichever way the folder is spelled.
    for (const fs::path& spelling : {linked / "new.sql", real / "new.sql", fs::path(linked.string() + "//new.sql")}) {
        EXPECT_TRUE(platform::is_authorized_path(set, spelling)) << spelling;
    }
    // Deleted again: still judged through its canonical folder.
    fs::remove(real / "new.sql");
    EXPECT_TRUE(platform::is_authorized_path(set, linked / "new.sql"));
}

TEST_F(AuthorizedPathsTest, AFileReplacedByALinkNoLongerMatches) {
    AuthorizedPaths set;
    testing::write_file(real / "a.sql", "a");
    testing::write_file(real / "b.sql", "b");
    platform::authorize_path(set, real / "a.sql");
    fs::remove(real / "a.sql");
    fs::create_symlink(real / "b.sql", real / "a.sql");
    // The spelling is the one that was authorized, but it now leads to b.sql, which was not. The
    // check follows the link instead of comparing the text alone.
    EXPECT_FALSE(platform::is_authorized_path(set, real / "a.sql"));
}

TEST_F(AuthorizedPathsTest, AMissingFolderMatchesOnlyTheSameComponents) {
    AuthorizedPaths set;
    // The folder does not exist, so there are no links to resolve and the components decide:
    // "/nowhere/./x.sql" is the same path, y.sql is not.
    const fs::path missing = dir / "nowhere" / "x.sql";
    platform::authorize_path(set, missing);
    EXPECT_TRUE(platform::is_authorized_path(set, dir.path().string() + "/nowhere/./x.sql"));
    EXPECT_FALSE(platform::is_authorized_path(set, dir / "nowhere" / "y.sql"));
}

TEST_F(AuthorizedPathsTest, SetsAreIndependentAndAnAbandonedLockRefuses) {
    AuthorizedPaths sql, backups;
    platform::authorize_path(sql, real / "q.sql");
    EXPECT_FALSE(platform::is_authorized_path(backups, real / "q.sql"));

    // The exception leaves the callback while the set is locked, which marks the lock as
    // abandoned.
    try {
        (void)sql.members.with([](auto&) -> int { throw 1; });
    } catch (int) {
    }
    // q.sql was recorded before the throw and is refused all the same: after an abandoned lock the
    // set answers no, even for earlier entries.
    EXPECT_FALSE(platform::is_authorized_path(sql, real / "q.sql"));
    platform::authorize_path(sql, real / "r.sql");  // records nothing, silently
    EXPECT_FALSE(platform::is_authorized_path(sql, real / "r.sql"));
}

}  // namespace
}  // namespace sorvel
