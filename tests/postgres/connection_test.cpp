/*
 * Runs requests on live connections to the PostgreSQL fixture and checks how a connection behaves
 * around them. The first tests follow the plain path: results, rows streamed to a sink, copy data,
 * error fields and notices. The next ones disturb it with a deadline, a cancel, a terminated
 * backend and the release of the last holder. The later ones are about threads: where a waiting
 * task goes on, what else may run while a request is in flight, and what is left once the runtime
 * is gone. The test thread blocks on run_on or a future while coroutines do the work.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "common/deadline.hpp"
#include "postgres/client_environment.hpp"
#include "database/database_test_support.hpp"

namespace sorvel::postgres {
namespace {

using namespace std::chrono_literals;
using testing::connect_or_fail;
using testing::fixture_config;
using testing::run_on;
using testing::scalar;

// Each test has a runtime of its own. Connections are locals of the test body, so the test's own
// references go before the runtime does; the teardown test at the end turns that order round.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
    }
    command::Runtime runtime;
    testing::PostgresService service;
};

TEST_F(ConnectionTest, RunsSimpleExtendedAndStreamedRequests) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    EXPECT_EQ(scalar(runtime, connection, "SELECT 1"), "1");
    // The connect code sets this name, and the server lists the session under it.
    EXPECT_EQ(scalar(runtime, connection, "SELECT current_setting('application_name')"), "Sorvel");

    // One text with three statements gives three results, in the order of the statements.
    auto results = run_on(runtime, postgres::simple_query(connection, "CREATE TEMP TABLE t(a int, b text); "
                                                            "INSERT INTO t VALUES (1, 'x'), (2, NULL); SELECT * FROM t"));
    ASSERT_TRUE(results) << results.error().message;
    ASSERT_EQ(results->size(), 3u);
    EXPECT_FALSE((*results)[0].affected_rows.has_value());  // CREATE counts no rows
    EXPECT_EQ((*results)[1].affected_rows, 2u);
    ASSERT_EQ((*results)[2].rows.size(), 2u);
    EXPECT_EQ((*results)[2].columns[1].name, "b");
    // SQL NULL arrives as an empty optional, which keeps it apart from an empty string.
    EXPECT_FALSE((*results)[2].rows[1][1].has_value());

    // The values travel beside the statement and are not pasted into it, so the quote and the
    // semicolon come back as plain text.
    auto typed = run_on(runtime, query(connection, postgres::Statement{"SELECT $1::text || $2", {"a'b", "; DROP"}, {}}));
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_EQ(typed->rows[0][0], "a'b; DROP");

    // Shared with the sink, which holds its own reference for as long as the request keeps the
    // sink.
    auto rows = std::make_shared<std::vector<std::string>>();
    auto streamed = run_on(runtime, postgres::run_simple(connection, "SELECT g FROM generate_series(1, 5) g",
                                               [rows](const std::vector<postgres::Column>&, postgres::Row row) {
                                                   rows->push_back(row[0].value_or(""));
                                                   // The third call answers false, which ends the calls
                                                   // to the sink but not the statement: the tag still
                                                   // counts five rows, and stopping early is no error.
                                                   return rows->size() < 3;
                                               }));
    EXPECT_FALSE(streamed.error);
    EXPECT_EQ(*rows, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(streamed.results.at(0).command_tag, "SELECT 5");

    auto described = run_on(runtime, describe(connection, "SELECT $1::int4 AS n, 'x'::text AS t"));
    ASSERT_TRUE(described) << described.error().message;
    // 23 is PostgreSQL's OID for int4, which $1 gets from its cast. Describing settles the types
    // without running the statement, so no value for $1 is needed.
    EXPECT_EQ(described->parameter_types, std::vector<postgres::Oid>{23});
    ASSERT_EQ(described->columns.size(), 2u);
    EXPECT_EQ(described->columns[1].name, "t");
}

TEST_F(ConnectionTest, CopyToStdoutIsReadToItsEndAndDropped) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    // About 2 MB of COPY data: it arrives over many socket reads, each after a wait.
    auto results = run_on(runtime, postgres::simple_query(connection,
                                                          "COPY (SELECT g, repeat('x', 100) FROM generate_series(1, 20000) g) "
                                                          "TO STDOUT; SELECT 'after'"));
    ASSERT_TRUE(results) << results.error().message;
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].command_tag, "COPY 20000");
    EXPECT_TRUE((*results)[0].rows.empty());
    ASSERT_EQ((*results)[1].rows.size(), 1u);
    EXPECT_EQ((*results)[1].rows[0][0], "after");
    // A rest of the copy data left unread would get in the way of this request, or leave the
    // session in a state other than idle.
    EXPECT_EQ(scalar(runtime, connection, "SELECT 2"), "2");
    EXPECT_EQ(postgres::transaction_state(*connection), postgres::TransactionState::idle);
}

TEST_F(ConnectionTest, ServerErrorsKeepTheirFields) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    auto failed = run_on(runtime, postgres::simple_query(connection, "SELECT nonsense FROM pg_catalog.pg_class"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "42703");
    // Positions count characters from 1: "SELECT " takes seven, so "nonsense" starts at the
    // eighth.
    EXPECT_EQ(failed.error().position, 8u);
    auto raised = run_on(runtime, postgres::simple_query(connection, "DO $$BEGIN RAISE EXCEPTION 'boom' USING DETAIL = 'd', "
                                                           "HINT = 'h', ERRCODE = 'P7777'; END$$"));
    ASSERT_FALSE(raised);
    // An exception raised by the block points at no place in the statement's text, so the position
    // stays empty.
    EXPECT_EQ(raised.error(), (AppError{"boom", "P7777", "d", "h", std::nullopt}));
    // A position inside an internally generated query is not the statement's.
    auto internal = run_on(runtime, postgres::simple_query(connection, "DO $$BEGIN PERFORM nonsense FROM pg_catalog.pg_class; END$$"));
    ASSERT_FALSE(internal);
    EXPECT_EQ(internal.error().code, "42703");
    EXPECT_FALSE(internal.error().position);
    EXPECT_EQ(scalar(runtime, connection, "SELECT 2"), "2");
}

TEST_F(ConnectionTest, KeepsTheFirstHundredNotices) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    // With 150 notices against a limit of 100, the first hundred are kept and the last fifty
    // dropped; new ones do not push out old ones.
    auto done = run_on(runtime, postgres::simple_query(connection, "DO $$BEGIN FOR i IN 1..150 LOOP RAISE NOTICE 'n%', i; "
                                                         "END LOOP; END$$"));
    ASSERT_TRUE(done);
    auto notices = postgres::take_notices(*connection);
    ASSERT_EQ(notices.size(), postgres::max_notices);
    EXPECT_EQ(notices.front(), "n1");
    EXPECT_EQ(notices.back(), "n100");
    // Taking the notices empties the store, so none is reported twice.
    EXPECT_TRUE(postgres::take_notices(*connection).empty());
}

TEST_F(ConnectionTest, AbandonedRequestIsDrainedAndTheConnectionStaysUsable) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    // The deadline gives up after 200 ms, but the statement sleeps on at the server for about 1.3
    // s more, and its answer still arrives on this connection.
    auto timed_out = run_on(runtime, with_deadline(postgres::simple_query(connection, "SELECT pg_sleep(1.5), 'late'"), 200ms));
    EXPECT_FALSE(timed_out);
    // This request has to get its own answer and not the late one, so what is left of the
    // abandoned request must be read away first.
    EXPECT_EQ(scalar(runtime, connection, "SELECT 1"), "1");
    EXPECT_EQ(postgres::transaction_state(*connection), postgres::TransactionState::idle);
}

TEST_F(ConnectionTest, CancelStopsTheRunningStatement) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    // Started without waiting for it, because the test thread has to send the cancel while the
    // statement runs.
    auto sleeping = asio::co_spawn(runtime.io(), postgres::simple_query(connection, "SELECT pg_sleep(30)"), asio::use_future);
    // Gives the statement time to reach the server; a cancel that arrives earlier has nothing to
    // stop.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run_on(runtime, cancel_running(connection, runtime.blocking_pool().get_executor())));
    // A cancel just asks the server to stop. The outcome shows in the statement's own answer,
    // where 57014 is the SQLSTATE of a cancelled query.
    auto answer = sleeping.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "57014");
}

TEST_F(ConnectionTest, TerminatedBackendLeavesTheServerErrorInTheTerminalSlot) {
    auto idle = connect_or_fail(runtime, fixture_config(service));
    auto busy = connect_or_fail(runtime, fixture_config(service));
    auto admin = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(idle && busy && admin);
    auto sleeping = asio::co_spawn(runtime.io(), postgres::simple_query(busy, "SELECT pg_sleep(30)"), asio::use_future);
    std::this_thread::sleep_for(300ms);
    // One victim is waiting for an answer and the other has no request open, so the loss must be
    // noticed in both states. The third connection does the terminating and is left alone.
    for (const auto& victim : {idle, busy}) {
        EXPECT_EQ(scalar(runtime, admin,
                         "SELECT pg_terminate_backend(" + std::to_string(postgres::server_backend_pid(*victim)) + ")"),
                  "t");
    }
    auto interrupted = sleeping.get();
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().code, "57P01");
    for (const auto& victim : {idle, busy}) {
        // The loss may be noticed a little after the server's answer to admin, above all on the
        // idle connection, which has no request to fail. The loop allows 100 pauses of 20 ms,
        // about 2 s.
        for (int i = 0; i < 100 && !postgres::request_channel_closed(*victim); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(postgres::request_channel_closed(*victim));
        // The slot has to be locked before use. The two checks ask different things: whether the
        // slot still exists, and whether an error was put into it.
        auto slot = postgres::connection_terminal_error(*victim).lock();
        ASSERT_TRUE(slot);
        ASSERT_TRUE(**slot);
        EXPECT_EQ((**slot)->code, "57P01");
    }
    // A request on a closed connection must be answered, not left hanging. It gets just the
    // general message; the server's reason is in the slot.
    auto after = run_on(runtime, postgres::simple_query(idle, "SELECT 1"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "connection closed");
}

TEST_F(ConnectionTest, ReleasingTheLastHolderClosesCleanly) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    auto admin = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection && admin);
    // Read beforehand, as there is no connection left to ask after the reset.
    const auto pid = std::to_string(postgres::server_backend_pid(*connection));
    connection.reset();
    std::string count;
    // The server needs a moment to end a backend, so its row is looked up again for about 2 s. A
    // backend that stayed would leave the count at 1.
    for (int i = 0; i < 100; ++i) {
        count = scalar(runtime, admin, "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = " + pid);
        if (count == "0") break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(count, "0");
}

// Each connection's driver has a thread of its own, and a task that awaited a
// connection goes on on that thread.
TEST_F(ConnectionTest, ALongHandlerAfterAReplyHoldsUpNeitherOtherConnectionsNorTimers) {
    auto held = connect_or_fail(runtime, fixture_config(service));
    auto other = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(held && other);
    // The first promise tells the test that the handler has reached its blocking point; the second
    // lets the handler go on.
    std::promise<void> holding, release;
    auto released = release.get_future().share();
    // What the coroutine needs comes in as parameters, which are kept in its frame. The lambda
    // object itself is gone after this expression, so captures would be left dangling. The other
    // coroutine lambdas in these tests are written without captures for the same reason.
    auto handler = asio::co_spawn(
        runtime.io(),
        [](SharedConnection c, std::promise<void>& started, std::shared_future<void> done) -> asio::awaitable<bool> {
            auto answer = co_await simple_query(c, "SELECT 1");
            started.set_value();
            done.wait();  // builds its reply for as long as the test says, never yielding
            co_return answer.has_value();
        }(held, holding, released),
        asio::use_future);
    // From here on the handler occupies the thread it was resumed on. Without this wait the checks
    // below could finish before anything was blocked.
    holding.get_future().wait();
    // Hang guards only: a thread shared with the held handler would never answer.
    for (int i = 0; i < 3; ++i) {
        // with_deadline adds an outer layer to the result: empty means that the time ran out,
        // otherwise it holds the request's own outcome. Hence the two checks in the ASSERT.
        auto answer = run_on(runtime, with_deadline(simple_query(other, "SELECT " + std::to_string(i)), 10s));
        ASSERT_TRUE(answer && *answer) << "another connection waited for the handler";
        EXPECT_EQ((**answer)[0].rows[0][0], std::to_string(i));
    }
    // Asks the same of a timer on the runtime: it is due after 1 ms and has 10 s to fire.
    auto fired = run_on(runtime, with_deadline(
                                     []() -> asio::awaitable<bool> {
                                         asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
                                         co_await timer.async_wait(asio::use_awaitable);
                                         co_return true;
                                     }(),
                                     10s));
    EXPECT_TRUE(fired);
    // Has to come before handler.get(), which would otherwise wait for a handler that is itself
    // waiting for this.
    release.set_value();
    EXPECT_TRUE(handler.get());
    EXPECT_EQ(scalar(runtime, held, "SELECT 'after'"), "after");
}

// Tasks on the connection's own thread (as a console's commands run there)
// go on while that thread waits for a statement's answer: one of them watches
// the statement from another connection and cancels it.
TEST_F(ConnectionTest, TasksOnTheConnectionsThreadGoOnWhileItsStatementRuns) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    auto admin = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection && admin);
    // The executor of the connection's own thread. It is checked because both tasks below are
    // started on what it points to.
    const auto home = connection->home();
    ASSERT_TRUE(home);
    const auto pid = std::to_string(server_backend_pid(*connection));
    // This task and the next are put on the same executor, so the watcher gets its turn only if
    // waiting for the answer leaves the thread free for other work.
    auto statement = asio::co_spawn(
        *home,
        [](SharedConnection c) -> asio::awaitable<std::expected<std::vector<StatementResult>, AppError>> {
            // Sent from the answer before it, as a command's statements follow each other.
            auto first = co_await simple_query(c, "SELECT 1");
            if (!first) co_return first;
            co_return co_await simple_query(c, "SELECT pg_sleep(60)");
        }(connection),
        asio::use_future);
    auto cancelled = asio::co_spawn(
        *home,
        [](SharedConnection c, SharedConnection watcher, std::string backend,
           asio::any_io_executor blocking) -> asio::awaitable<bool> {
            // Matching both the text and the active state keeps the cancel from going out during
            // the short "SELECT 1" or between the two statements.
            const std::string running = "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = " + backend +
                                        " AND state = 'active' AND query = 'SELECT pg_sleep(60)'";
            // A bound on the watch only: the statement runs within it.
            for (int i = 0; i < 500; ++i) {
                // A timer suspends the task, whereas a sleep would block the very thread under
                // test.
                asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
                co_await pause.async_wait(asio::use_awaitable);
                auto seen = co_await simple_query(watcher, running);
                if (seen && seen->at(0).rows.at(0).at(0) == "1") co_return (co_await cancel_running(c, blocking)).has_value();
            }
            co_return false;
        }(connection, admin, pid, runtime.blocking_pool().get_executor()),
        asio::use_future);
    // True means that the statement was seen running and the cancel went out. A watcher that got
    // its turn after the sleep had ended would find nothing active and answer false.
    EXPECT_TRUE(cancelled.get());
    auto answer = statement.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "57014");
    EXPECT_EQ(scalar(runtime, connection, "SELECT 'after'"), "after");
}

// A run of fast answers, each request sent from the last answer, does not keep
// the connection's thread from its other tasks: a timer there fires while the
// run goes on, and ends it.
TEST_F(ConnectionTest, TasksOnTheConnectionsThreadGoOnDuringARunOfFastAnswers) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    const auto home = connection->home();
    ASSERT_TRUE(home);
    // Far more round trips than fit in the timer's delay: the run outlasts it unless the timer ends it.
    constexpr int most_answers = 200'000;
    // Both tasks refer to these two, so both futures are collected before the test returns.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    auto run = asio::co_spawn(
        *home,
        [](SharedConnection c, std::atomic<bool>& ended, std::atomic<int>& count) -> asio::awaitable<bool> {
            // The count bounds the run if the timer is held back: the loop still ends, and the
            // test fails instead of hanging.
            while (!ended && count < most_answers) {
                auto answer = co_await simple_query(c, "SELECT 1");
                if (!answer || answer->at(0).rows.at(0).at(0) != "1") co_return false;
                ++count;
            }
            co_return true;
        }(connection, stop, answered),
        asio::use_future);
    auto fired = asio::co_spawn(
        *home,
        [](std::atomic<bool>& ended, std::atomic<int>& count) -> asio::awaitable<int> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
            co_await timer.async_wait(asio::use_awaitable);
            ended = true;
            // The count at the moment of firing is the measure. A timer held back for the whole
            // run would read 200000 here and fail the upper check; 0 would mean that no answer had
            // come yet.
            co_return count.load();
        }(stop, answered),
        asio::use_future);
    const int answered_when_fired = fired.get();
    EXPECT_TRUE(run.get());
    EXPECT_GT(answered_when_fired, 0) << "the timer fired before the run started";
    EXPECT_LT(answered_when_fired, most_answers) << "the timer waited for the whole run";
    EXPECT_EQ(scalar(runtime, connection, "SELECT 'after'"), "after");
}

// A task resumed by an answer sends its next request while the driver is still
// answering: every kind of request, a failed one among them, back to back.
TEST_F(ConnectionTest, RequestsSentFromTheLastAnswerKeepTheirOrderAndResults) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    auto done = asio::co_spawn(
        runtime.io(),
        [](SharedConnection c) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            // Two statements give two results, so the first entry is "2".
            auto first = co_await simple_query(c, "CREATE TEMP TABLE seq(n int); INSERT INTO seq VALUES (1)");
            seen.push_back(first ? std::to_string(first->size()) : first.error().message);
            // No transaction block is open, so the error ends with this statement and the requests
            // after it work as usual.
            auto failed = co_await simple_query(c, "SELECT nonsense");
            seen.push_back(failed ? "no error" : failed.error().code.value_or(""));
            Statement insert{"INSERT INTO seq VALUES ($1::int) RETURNING n", {"2"}, {}};
            auto typed = co_await query(c, std::move(insert));
            seen.push_back(typed ? typed->rows.at(0).at(0).value_or("null") : typed.error().message);
            // Capturing by reference works because the vector lives in this coroutine's frame,
            // which waits below until run_simple is done with the sink.
            RowSink sink = [&seen](const std::vector<Column>&, Row row) {
                seen.push_back("row " + row[0].value_or(""));
                return true;
            };
            auto streamed = co_await run_simple(c, "SELECT n FROM seq ORDER BY n", std::move(sink));
            seen.push_back(streamed.error ? streamed.error->message : streamed.results.at(0).command_tag);
            // The type of $1 comes from the int column it is compared with, hence "23" in the
            // list.
            auto described = co_await describe(c, "SELECT n FROM seq WHERE n = $1");
            seen.push_back(described ? std::to_string(described->parameter_types.at(0)) : described.error().message);
            auto last = co_await simple_query(c, "SELECT count(*) FROM seq");
            seen.push_back(last ? last->at(0).rows.at(0).at(0).value_or("null") : last.error().message);
            co_return seen;
        }(connection),
        asio::use_future);
    // In order: the number of results, the SQLSTATE of the failed SELECT, the value returned by
    // the INSERT, the two streamed rows with their tag, the parameter's type and the row count. An
    // answer that reached the wrong request would show as a changed list.
    EXPECT_EQ(done.get(), (std::vector<std::string>{"2", "42703", "2", "row 1", "row 2", "SELECT 2", "23", "2"}));
    EXPECT_EQ(postgres::transaction_state(*connection), postgres::TransactionState::idle);
}

TEST_F(ConnectionTest, ATaskOnAStrandGoesOnOnItsStrand) {
    auto connection = connect_or_fail(runtime, fixture_config(service));
    ASSERT_TRUE(connection);
    // A strand runs its handlers one at a time, which its tasks may count on in place of a lock.
    auto strand = asio::make_strand(runtime.io());
    auto stayed = asio::co_spawn(
        strand,
        [](SharedConnection c, asio::strand<asio::io_context::executor_type> own) -> asio::awaitable<bool> {
            for (int i = 0; i < 5; ++i) {
                auto answer = co_await simple_query(c, "SELECT 1");
                // Asked after each reply: the answer is read on the connection's thread, and the
                // task must be handed back to its strand before it goes on.
                if (!answer || !own.running_in_this_thread()) co_return false;
            }
            co_return true;
        }(connection, strand),
        asio::use_future);
    EXPECT_TRUE(stayed.get());
}

// The runtime stopped and gone with a request in flight: the waiting task is
// dropped with the rest of the runtime's work, and a holder that outlives the
// runtime can still let the connection go.
TEST(ConnectionTeardown, TheRuntimeGoesWithARequestInFlight) {
    // Does without the ConnectionTest fixture, whose runtime would live until after the test body;
    // here the runtime has to end in the middle.
    auto found = testing::postgres_service();
    ASSERT_TRUE(found) << "the postgres fixture is not running";
    // This and the future below are declared outside the block so that they outlive the runtime.
    SharedConnection survivor;
    std::future<std::optional<std::expected<std::vector<StatementResult>, AppError>>> waiting;
    {
        command::Runtime runtime;
        survivor = connect_or_fail(runtime, fixture_config(*found));
        ASSERT_TRUE(survivor);
        // The deadline of 60 s is longer than the sleep of 30 s, and the block ends after about
        // 200 ms, so neither an answer nor a timeout should finish the task first.
        waiting = asio::co_spawn(runtime.io(), with_deadline(simple_query(survivor, "SELECT pg_sleep(30)"), 60s),
                                 asio::use_future);
        std::this_thread::sleep_for(200ms);
    }
    // A task dropped without a result breaks its promise, which get() reports as
    // std::future_error. A value here would mean that the task had run to its end.
    EXPECT_THROW(waiting.get(), std::future_error);
    EXPECT_TRUE(request_channel_closed(*survivor));
    // Lets go of the last reference held here with no runtime left to do any work for it; this
    // must neither crash nor hang.
    survivor.reset();
}

}  // namespace
}  // namespace sorvel::postgres
