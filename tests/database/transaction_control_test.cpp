// Transaction state, its end and cancel against the PostgreSQL fixture.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/use_future.hpp>

#include "database/backend_state.hpp"
#include "database/query.hpp"
#include "database/transaction_control.hpp"
#include "database_test_support.hpp"

namespace sorvel::database {
namespace {

using namespace std::chrono_literals;
using testing::connect_or_fail;
using testing::fixture_config;
using testing::run_on;
using testing::scalar;

// Runs statements, status reads, transaction ends and a cancel on one console session and checks
// what each reports and what stays in the console's store. A second connection, observer, watches
// the session's backend in pg_stat_activity and kills it, which the session could not do while
// busy. store() takes the console's lock and keeps it, so the tests call unlock() before the next
// run, status or finish.
class TransactionControl : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        session = testing::connect_console_or_fail(runtime, service, console);
        observer = connect_or_fail(runtime, fixture_config(service));
        ASSERT_TRUE(session.sql && session.control && observer);
    }

    std::expected<grid::QueryResult, AppError> run(std::string sql) {
        return run_on(runtime, run_query_core(session, console, sql_text::scan_sql(std::move(sql))));
    }
    // read_transaction_status yields an empty optional when the console has no session; this turns
    // it into an error so that tests can dereference the result.
    std::expected<TransactionStatus, AppError> status() {
        auto read = run_on(runtime, read_transaction_status(console));
        if (!read) return std::unexpected(read.error());
        if (!*read) return std::unexpected(app_error_from_message("no session"));
        return **read;
    }
    std::expected<TransactionStatus, AppError> finish(bool commit) {
        return run_on(runtime, finish_session_transaction(console, session, commit));
    }
    static std::string json(const TransactionStatus& s) { return model::write_json_value(s).dump(); }
    // Holds the console's lock until unlock().
    grid::RetainedResults& store() {
        // Locks only if the lock is not held yet, so several store() calls in a row share one
        // lock.
        if (!locked_) locked_.emplace(*lock_console_session(console));
        return (**locked_).results;
    }
    void unlock() { locked_.reset(); }

    void terminate(const postgres::SharedConnection& victim) {
        const auto pid = std::to_string(postgres::server_backend_pid(*victim));
        EXPECT_EQ(scalar(runtime, observer, "SELECT pg_catalog.pg_terminate_backend(" + pid + ")"), "t");
        // pg_terminate_backend answers t once the signal is sent. The loop waits up to 500 times
        // 10 ms, or 5 s, until the client side sees the connection closed.
        for (int i = 0; i < 500 && !session_connection_closed(*victim); ++i) std::this_thread::sleep_for(10ms);
    }

    command::Runtime runtime;
    testing::PostgresService service;
    DatabaseSession session;
    postgres::SharedConnection observer;
    ConsoleSession console = new_console_session();
    // Declared after console, so a lock still held is released before the console is destroyed.
    std::optional<LockedConsole> locked_;
};

TEST_F(TransactionControl, CancelInterruptsARunningStatement) {
    auto running = asio::co_spawn(runtime.io(), run_query_core(session, console, sql_text::scan_sql("SELECT pg_sleep(30)")),
                                  asio::use_future);
    const auto pid = std::to_string(postgres::server_backend_pid(*session.sql));
    // A cancel sent before the statement starts would hit nothing, so the test waits until the
    // server reports the backend active.
    for (int i = 0; i < 500; ++i) {
        if (scalar(runtime, observer, "SELECT state FROM pg_catalog.pg_stat_activity WHERE pid = " + pid) == "active") break;
        std::this_thread::sleep_for(10ms);
    }
    auto cancelled = run_on(runtime, cancel_backend(session));
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_TRUE(*cancelled);
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    // PostgreSQL's code for a canceled statement; the connection itself survives, as the next
    // statement shows.
    EXPECT_EQ(outcome.error().code, "57014");
    auto after = run("SELECT 'usable'");
    ASSERT_TRUE(after);
    EXPECT_EQ(json(*status()), R"({"state":"idle","gridPending":false})");
    // Nothing running: the server signals nothing.
    EXPECT_EQ(run_on(runtime, cancel_backend(session)), true);
}

TEST_F(TransactionControl, KilledBackendIsReportedAsLostConnection) {
    // These marks are set by hand so that clearing them on a lost connection can be seen.
    store().kept.insert("r");
    store().grid_pending = true;
    unlock();
    terminate(session.sql);
    EXPECT_TRUE(session_connection_closed(*session.sql));
    // A rollback on a dead connection is a result with connectionLost, not an error.
    auto finished = finish(false);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(json(*finished), R"({"state":"idle","gridPending":false,"connectionLost":true})");
    EXPECT_TRUE(store().kept.empty());
    EXPECT_FALSE((**locked_).database_session);
    unlock();
    // The console has no session now.
    auto read = run_on(runtime, read_transaction_status(console));
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

TEST_F(TransactionControl, KilledBackendIsReportedByTheStatus) {
    ASSERT_TRUE(run("BEGIN"));
    EXPECT_EQ(json(*status()), R"({"state":"transaction","gridPending":false})");
    ASSERT_FALSE(run("SELECT 1/0"));
    EXPECT_EQ(status()->state, "failed");
    terminate(session.sql);
    // status() alone finds the loss, and the failed transaction has become idle because it ended
    // with its backend.
    auto lost = status();
    ASSERT_TRUE(lost) << lost.error().message;
    EXPECT_EQ(json(*lost), R"({"state":"idle","gridPending":false,"connectionLost":true})");
}

TEST_F(TransactionControl, CommitOfAFailedTransactionIsRefusedAndRollbackEndsIt) {
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_FALSE(run("SELECT 1/0"));
    store().grid_pending = true;
    unlock();
    // PostgreSQL would answer COMMIT in a failed transaction with a rollback. The refusal comes
    // before that, so the state stays failed and grid_pending stays set until the explicit
    // rollback.
    auto commit = finish(true);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message, failed_commit_sentence);
    EXPECT_EQ(read_backend_state(session), BackendState::failed);
    EXPECT_TRUE(store().grid_pending);
    unlock();
    auto rolled = finish(false);
    ASSERT_TRUE(rolled);
    EXPECT_EQ(json(*rolled), R"({"state":"idle","gridPending":false})");
    EXPECT_FALSE(store().grid_pending);
    unlock();
}

TEST_F(TransactionControl, CommitKeepsLightCopiesAndDropsEditRows) {
    ASSERT_TRUE(run("CREATE TEMP TABLE kept(id int primary key, v text); INSERT INTO kept VALUES (1, 'a')"));
    ASSERT_TRUE(run("BEGIN"));
    auto selected = run("SELECT * FROM kept");
    ASSERT_TRUE(selected);
    ASSERT_TRUE(selected->statements.at(0).edit);
    store().grid_pending = true;
    EXPECT_EQ(store().full.size(), 1u);
    unlock();
    auto committed = finish(true);
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(json(*committed), R"({"state":"idle","gridPending":false})");
    // The commit empties full, which held one entry for the SELECT, and keeps the one in light.
    EXPECT_TRUE(store().full.empty());
    EXPECT_EQ(store().light.size(), 1u);
    unlock();
    // A rollback on an idle live session sends ROLLBACK without a probe.
    EXPECT_EQ(json(*finish(false)), R"({"state":"idle","gridPending":false})");
}

}  // namespace
}  // namespace sorvel::database
