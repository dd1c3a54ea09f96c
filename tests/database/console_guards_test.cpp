/*
 * Checks the guards around a console's state: which mark refuses other work and with which
 * sentence, how long an operation or close guard keeps its mark, and how a window's consoles are
 * looked up. The guard tests set marks directly or take a guard, then probe the same console while
 * it is held and again after it has gone. The registry test walks one window from missing, through
 * present and under change, to removed, so its steps depend on the order they stand in.
 */
#include <gtest/gtest.h>

#include "command/runtime.hpp"
#include "workspace/console_registry.hpp"
#include "database_test_support.hpp"

namespace sorvel::database {
namespace {

using testing::run_on;

TEST(ConsoleGuards, MarksRefuseOtherWorkInOrder) {
    struct Case {
        ConsoleState state;
        std::string sentence;
    };
    // Two marks at once: closed has to win over query_running, so a closed console is not told to
    // wait for a query.
    ConsoleState closed_and_busy;
    closed_and_busy.closed = true;
    closed_and_busy.query_running = true;
    ConsoleState cancelling;
    cancelling.cancelling = true;
    ConsoleState refreshing;
    refreshing.schema_refreshing = true;
    ConsoleState changing;
    changing.connection_changing = true;
    const Case cases[] = {
        {closed_and_busy, "This console session has been closed."},
        {cancelling, "Wait for the running query to finish or cancel it first."},
        {refreshing, "Wait for schema refresh to finish."},
        {changing, "A connection change is already in progress."},
    };
    for (const auto& c : cases) {
        auto busy = console_busy_error(c.state);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().message, c.sentence);
    }
    // The same mark is worded differently here than by console_busy_error, which says "already in
    // progress".
    EXPECT_EQ(connected_session_snapshot(changing).error().message, "A connection change is in progress.");
    EXPECT_EQ(connected_session_snapshot(ConsoleState{}).error().message, "Connect to a PostgreSQL database first.");
}

TEST(ConsoleGuards, OperationsWithoutAConnection) {
    auto console = new_console_session();
    {
        auto transaction = begin_console_operation(console, ConsoleOperation::transaction);
        ASSERT_TRUE(transaction);
        // A transaction operation can begin without a connection, and its snapshot is then empty.
        EXPECT_FALSE(transaction->snapshot());
        EXPECT_EQ(begin_console_operation(console, ConsoleOperation::query).error().message,
                  "Wait for the running query to finish or cancel it first.");
    }  // released when it goes
    // With the mark gone, the query gets past the busy check and is stopped by the missing
    // connection instead.
    EXPECT_EQ(begin_console_operation(console, ConsoleOperation::query).error().message,
              "Connect to a PostgreSQL database first.");

    command::Runtime runtime;
    // Takes the close guard and answers what a second operation meets meanwhile.
    auto close_and_probe = [](ConsoleSession c) -> asio::awaitable<std::string> {
        // The guard is a local of the coroutine, so it still holds its mark while the second
        // operation is tried and drops it when the coroutine ends.
        auto guard = co_await close_database_session_guarded(c);
        if (!guard) co_return "refused: " + guard.error().message;
        auto other = begin_console_operation(c, ConsoleOperation::transaction);
        co_return other ? std::string("not held") : other.error().message;
    };
    EXPECT_EQ(run_on(runtime, close_and_probe(console)), "A connection change is already in progress.");
    (*lock_console_session(console))->results.grid_pending = true;
    EXPECT_EQ(run_on(runtime, close_and_probe(console)),
              "refused: Commit or roll back submitted grid changes before disconnecting or changing projects.");
    // The refused close left no mark behind, and pending grid changes alone do not stop a
    // transaction operation.
    EXPECT_TRUE(begin_console_operation(console, ConsoleOperation::transaction));
}

TEST(ConsoleRegistry, LookupsAndWindowChanges) {
    workspace::ProjectWindows windows;
    // An absent id stands for the window's own console, so the missing window is the reason for
    // the refusal here.
    EXPECT_EQ(workspace::find_console_session(windows, "project-1", std::nullopt).error(), "Open a project before connecting.");
    (*windows.registry.lock())->emplace("project-1", workspace::ProjectWindow{});
    EXPECT_TRUE(workspace::find_console_session(windows, "project-1", std::nullopt));
    EXPECT_EQ(workspace::find_console_session(windows, "project-1", "tab").error(),
              "Connect this console before using its session.");
    EXPECT_TRUE(workspace::valid_session_id(std::string(128, 'a')));
    EXPECT_TRUE(workspace::valid_session_id("Ab-1:_z"));
    // 128 characters pass and 129 do not. An empty id is refused too, unlike an absent one.
    for (const std::string& bad : std::vector<std::string>{"", std::string(129, 'a'), "a.b", "a b", "é"}) {
        EXPECT_EQ(workspace::find_console_session(windows, "project-1", bad).error(),
                  "Choose a valid console session identifier.");
    }
    ASSERT_TRUE(workspace::register_console_session(windows, "project-1", "tab"));
    {
        auto change = workspace::begin_window_change(windows, "project-1");
        ASSERT_TRUE(change);
        // Two consoles: the window's own and "tab".
        EXPECT_EQ(change->consoles().size(), 2u);
        EXPECT_EQ(workspace::find_console_session(windows, "project-1", "tab").error(),
                  "A project or console change is already in progress.");
    }
    EXPECT_TRUE(workspace::find_console_session(windows, "project-1", "tab"));
    // Removal hands the consoles back to the caller, and a second removal finds no window.
    auto removed = workspace::remove_project_window(windows, "project-1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 2u);
    EXPECT_FALSE(workspace::remove_project_window(windows, "project-1"));
}

}  // namespace
}  // namespace sorvel::database
