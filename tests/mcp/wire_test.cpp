// The bounded line reader over real pipes, and the bridge lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "mcp/wire.hpp"

namespace sorvel::mcp {
namespace {

// Reads every line of the bytes, written from another thread into a pipe.
std::vector<LineRead> read_all(std::string bytes) {
    // The reader may close its end while the writer is still busy. With the signal ignored, that
    // write fails with an error instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // A pipe holds far less than the longest input here, so writing on the reading thread would
    // block for good. The thread closes its end when done, which gives the reader its end of
    // input.
    std::thread writer([fd = ends[1], bytes = std::move(bytes)] {
        write_all(fd, bytes);
        ::close(fd);
    });
    std::vector<LineRead> lines;
    LineReader reader(ends[0]);
    for (;;) {
        auto line = reader.read_request_line();
        // Reading stops at a fault or at the clean end, and that last result is kept too. The
        // vector is therefore never empty.
        const bool last = !line || !*line;
        lines.push_back(std::move(line));
        if (last) break;
    }
    // Unblock a writer that still has bytes the reader refused to take.
    ::close(ends[0]);
    writer.join();
    return lines;
}

TEST(LineReader, SplitsLinesAndEndsCleanly) {
    const auto lines = read_all("one\ntwo\nlast without feed");
    // Three lines plus the end marker, a successful read that holds no line. The last line counts
    // although its feed is missing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(**lines[0], "one\n");
    EXPECT_EQ(**lines[1], "two\n");
    EXPECT_EQ(**lines[2], "last without feed");
    EXPECT_FALSE(*lines[3]);
    EXPECT_FALSE(*read_all("").at(0));
}

TEST(LineReader, LimitIsEightMebibytesWithTheLineFeed) {
    struct Case {
        std::string bytes;
        std::optional<LineFault> fault;
    };
    // 8 MiB of text without a feed is already too long, since the feed would no longer fit. The
    // bytes c0 af are an overlong form of "/", which UTF-8 forbids.
    const std::vector<Case> cases{
        {std::string(max_line_bytes - 1, 'a') + "\n", std::nullopt},
        {std::string(max_line_bytes, 'a'), LineFault::too_long},
        {std::string(max_line_bytes, 'a') + "\n", LineFault::too_long},
        {std::string(max_line_bytes + 100, 'a'), LineFault::too_long},
        {"ok\xff\n", LineFault::not_utf8},
        {"\xc0\xaf\n", LineFault::not_utf8},
    };
    for (const auto& c : cases) {
        const auto lines = read_all(c.bytes);
        if (c.fault) {
            ASSERT_FALSE(lines[0]) << c.bytes.size();
            EXPECT_EQ(lines[0].error().fault, *c.fault);
            EXPECT_EQ(lines[0].error().text, *c.fault == LineFault::too_long ? "Request exceeds size limit."
                                                                            : "Request must be UTF-8.");
        } else {
            ASSERT_TRUE(lines[0]);
            EXPECT_EQ((*lines[0])->size(), max_line_bytes);
        }
    }
}

// A line whose bytes keep coming but never end is late at its deadline; one
// that is complete in time is a line however slowly it came.
TEST(LineReader, ADeadlineBoundsTheWholeLine) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const bool ends : {false, true}) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        std::atomic<bool> stop{false};
        std::thread trickler([fd = pipe_ends[1], ends, &stop] {
            // At most 200 steps of 25 ms, so the writer gives up after about five seconds even if
            // the deadline never takes effect.
            for (int i = 0; i < 200 && !stop; ++i) {
                // The feed comes with the fourth write: three times "x" and then "x\n" make
                // "xxxx\n".
                if (!write_all(fd, ends && i == 3 ? "x\n" : "x")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ::close(fd);
        });
        // A byte arrives about every 25 ms, so a limit on each single read would never expire.
        // Only a limit on the whole line can end the wait after 300 ms.
        const auto deadline = std::chrono::steady_clock::now() + (ends ? std::chrono::seconds(30) : std::chrono::milliseconds(300));
        LineReader reader(pipe_ends[0], deadline);
        const auto line = reader.read_request_line();
        stop = true;
        trickler.join();
        ::close(pipe_ends[0]);
        if (ends) {
            ASSERT_TRUE(line);
            EXPECT_EQ(**line, "xxxx\n");
        } else {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().fault, LineFault::late);
        }
    }
}

TEST(BridgeLines, CompactSortedAndOneLineFeed) {
    EXPECT_EQ(bridge_request_line("list_projects", nullptr), "{\"arguments\":null,\"tool\":\"list_projects\"}\n");
    // The members are given as b, a and written as a, b, so the line does not depend on the order
    // of insertion.
    EXPECT_EQ(bridge_reply_line(model::Json{{"b", 1}, {"a", 2}}), "{\"ok\":{\"a\":2,\"b\":1}}\n");
    EXPECT_EQ(bridge_reply_line(std::unexpected(std::string("No."))), "{\"error\":\"No.\"}\n");
}

}  // namespace
}  // namespace sorvel::mcp
