// A writer killed at random points while it saves a large file again and
// again: the file is always the old or the new content, never a mix, and
// killed writers leave no temporary files behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "platform/atomic_file.hpp"

namespace sorvel {
namespace {

using testing::names_with_prefix;
using testing::read_file;

std::string large_document(char fill) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 1024; ++i) rows.push_back({{"row", i}, {"text", std::string(1000, fill)}});
    return rows.dump(2);
}

TEST(AtomicFileCrash, KilledWritersNeverLeaveAPartialFile) {
    testing::TempDir dir;
    const auto target = dir / "projects.json";
    const std::string first = large_document('a');
    const std::string second = large_document('b');
    ASSERT_TRUE(platform::write_file_atomically(target, first, ".projects-"));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 10'000);
    constexpr int kills = 200;
    for (int round = 0; round < kills; ++round) {
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int save = 0;; ++save) {
                if (!platform::write_file_atomically(target, save % 2 ? first : second, ".projects-")) _exit(3);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;

        std::string content = read_file(target);
        ASSERT_TRUE(content == first || content == second) << "partial file after round " << round;
        ASSERT_TRUE(nlohmann::json::accept(content));
        // A writer killed between naming and renaming its file may leave one;
        // the next writer removes it, so they never pile up.
        ASSERT_LE(names_with_prefix(dir.path(), ".projects-").size(), 1u) << "round " << round;
    }
    ASSERT_TRUE(platform::write_file_atomically(target, first, ".projects-"));
    EXPECT_TRUE(names_with_prefix(dir.path(), ".projects-").empty());
    EXPECT_EQ(read_file(target), first);
}

}  // namespace
}  // namespace sorvel
