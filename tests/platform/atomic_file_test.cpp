/*
 * Checks write_file_atomically by what it leaves on disk: the target's content and permission
 * bits, the names that remain in the folder, and the AtomicWriteFailure it answers when it
 * refuses. The tests prepare files in a TempDir of their own, call the writer and then read the
 * folder back. The third argument is the prefix for temporary names, so listing names with that
 * prefix shows whether a temporary stayed behind.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "platform/atomic_file.hpp"

namespace sorvel {
namespace {

using platform::AtomicWriteFailure;
using platform::write_file_atomically;
using testing::mode_of;
using testing::names_with_prefix;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AtomicFile, ReplacesTheTargetWithAnOwnerOnlyFileAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir / "projects.json";
    write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(target, "new", ".projects-"));
    EXPECT_EQ(read_file(target), "new");
    // The old target was 0644, so 0600 shows that the mode is not carried over from the file being
    // replaced.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_TRUE(names_with_prefix(dir.path(), ".projects-").empty());
}

TEST(AtomicFile, CreatesMissingDirectoriesOwnerOnly) {
    TempDir dir;
    auto target = dir / "share" / "local.sorvel.postgres" / "connections.json";
    ASSERT_TRUE(write_file_atomically(target, "[]", ".profiles-"));
    EXPECT_EQ(read_file(target), "[]");
    // Both folder levels were missing, so the first and the last are checked: 0700 must hold for
    // the intermediate folder too.
    EXPECT_EQ(mode_of(dir / "share"), 0700u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
}

TEST(AtomicFile, FailuresLeaveTheTargetAndNoTemporary) {
    TempDir dir;
    write_file(dir / "file", "x");
    // A non-empty directory at the target: the rename fails.
    std::filesystem::create_directories(dir / "occupied" / "inside");
    struct Case {
        std::filesystem::path target;
        AtomicWriteFailure failure;
    };
    // The rows fail at different steps. The last one gets as far as the rename, so a temporary
    // already exists by then and the leftover check after the loop has something to catch.
    const Case cases[] = {
        {"/", AtomicWriteFailure::no_parent},
        {"", AtomicWriteFailure::no_parent},
        {dir / "file" / "below" / "projects.json", AtomicWriteFailure::create_directory},
        {dir / "occupied", AtomicWriteFailure::replace},
    };
    for (const auto& c : cases) {
        auto written = write_file_atomically(c.target, "content", ".projects-");
        ASSERT_FALSE(written) << c.target;
        EXPECT_EQ(written.error(), c.failure) << c.target;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "occupied" / "inside"));
    EXPECT_TRUE(names_with_prefix(dir.path(), ".projects-").empty());
}

TEST(AtomicFile, ReadOnlyDirectoryRefusesTheTemporaryFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    auto target = dir / "projects.json";
    write_file(target, "old");
    ::chmod(dir.path().c_str(), 0500);
    // The result is kept and asserted after the mode is restored: a failing ASSERT returns at
    // once, and a folder left at 0500 could not be emptied.
    auto written = write_file_atomically(target, "new", ".projects-");
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), AtomicWriteFailure::create_temporary);
    EXPECT_EQ(read_file(target), "old");
}

TEST(AtomicFile, RemovesTemporariesOfDeadWritersButNotOfLiveOnes) {
    TempDir dir;
    write_file(dir / ".projects-Dead01", "left by a killed writer");
    write_file(dir / ".projects-Live01", "being written");
    write_file(dir / ".projects-toolong", "not one of ours");
    write_file(dir / ".profiles-Dead02", "another prefix");
    // The lock marks this temporary as still in use. flock belongs to the open file description,
    // so it also conflicts with a lock tried through a separate open in this same process.
    int live = ::open((dir / ".projects-Live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    ASSERT_TRUE(write_file_atomically(dir / "projects.json", "{}", ".projects-"));
    ::close(live);
    auto left = names_with_prefix(dir.path(), ".");
    std::sort(left.begin(), left.end());
    // Dead01 alone is gone: it has the prefix, six characters after it and no lock. Live01 is
    // locked, "toolong" has seven characters, and Dead02 carries another prefix.
    EXPECT_EQ(left, (std::vector<std::string>{".profiles-Dead02", ".projects-Live01", ".projects-toolong"}));
}

}  // namespace
}  // namespace sorvel
