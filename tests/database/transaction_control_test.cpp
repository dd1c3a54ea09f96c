// Transaction state, its end and cancel against the PostgreSQL fixture.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/use_future.hpp>

#include "common/guarded.hpp"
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

class TransactionControl : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        session.sql = connect_or_fail(runtime, fixture_config(service));
        session.control = connect_or_fail(runtime, fixture_config(service));
        observer = connect_or_fail(runtime, fixture_config(service));
        ASSERT_TRUE(session.sql && session.control && observer);
        with_results = [this](const std::function<void(RetainedResults&)>& change) -> std::expected<void, AppError> {
            change(**store.lock());
            return {};
        };
    }

    std::expected<grid::QueryResult, AppError> run(std::string sql) {
        return run_on(runtime, run_query_core(session, with_results, std::move(sql)));
    }
    std::expected<TransactionStatus, AppError> status() {
        return run_on(runtime, probe_transaction_state(session, with_results));
    }
    std::expected<TransactionStatus, AppError> finish(bool commit) {
        return run_on(runtime, finish_transaction(session, with_results, commit));
    }
    static std::string json(const TransactionStatus& s) { return nlohmann::ordered_json(s).dump(); }

    void terminate(const SharedConnection& victim) {
        const auto pid = std::to_string(server_backend_pid(*victim));
        EXPECT_EQ(scalar(runtime, observer, "SELECT pg_catalog.pg_terminate_backend(" + pid + ")"), "t");
        for (int i = 0; i < 500 && !session_connection_closed(victim); ++i) std::this_thread::sleep_for(10ms);
    }

    app::Runtime runtime;
    testing::PostgresService service;
    QuerySession session;
    SharedConnection observer;
    Guarded<RetainedResults> store;
    WithResults with_results;
};

TEST_F(TransactionControl, CancelInterruptsARunningStatement) {
    auto running = asio::co_spawn(runtime.io(), run_query_core(session, with_results, "SELECT pg_sleep(30)"),
                                  asio::use_future);
    const auto pid = std::to_string(server_backend_pid(*session.sql));
    for (int i = 0; i < 500; ++i) {
        if (scalar(runtime, observer, "SELECT state FROM pg_catalog.pg_stat_activity WHERE pid = " + pid) == "active") break;
        std::this_thread::sleep_for(10ms);
    }
    auto cancelled = run_on(runtime, cancel_backend(session));
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_TRUE(*cancelled);
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "57014");
    auto after = run("SELECT 'usable'");
    ASSERT_TRUE(after);
    EXPECT_EQ(json(*status()), R"({"state":"idle","gridPending":false})");
    // Nothing running: the server signals nothing.
    EXPECT_EQ(run_on(runtime, cancel_backend(session)), true);
}

TEST_F(TransactionControl, KilledBackendIsReportedAsLostConnection) {
    {
        auto locked = store.lock();
        (**locked).kept.insert("r");
        (**locked).grid_pending = true;
    }
    terminate(session.sql);
    auto lost = status();
    ASSERT_TRUE(lost) << lost.error().message;
    EXPECT_EQ(json(*lost), R"({"state":"idle","gridPending":false,"connectionLost":true})");
    EXPECT_TRUE(store.lock().value()->kept.empty());
    auto finished = finish(false);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->connection_lost);
}

TEST_F(TransactionControl, StatesThroughTheControlSessionAndWithoutIt) {
    EXPECT_EQ(status()->state, TransactionStateName::idle);
    ASSERT_TRUE(run("BEGIN"));
    EXPECT_EQ(json(*status()), R"({"state":"transaction","gridPending":false})");
    ASSERT_FALSE(run("SELECT 1/0"));
    EXPECT_EQ(status()->state, TransactionStateName::failed);
    terminate(session.control);
    auto failed = status();
    ASSERT_TRUE(failed) << failed.error().message;
    EXPECT_EQ(failed->state, TransactionStateName::failed);
    EXPECT_FALSE(failed->connection_lost);
    ASSERT_TRUE(finish(false));
    ASSERT_TRUE(run("BEGIN"));
    EXPECT_EQ(status()->state, TransactionStateName::transaction);
    ASSERT_TRUE(finish(false));
    auto idle = status();
    ASSERT_TRUE(idle);
    EXPECT_EQ(json(*idle), R"({"state":"idle","gridPending":false,"connectionLost":true})");
}

TEST_F(TransactionControl, CommitOfAFailedTransactionIsRefusedAndRollbackEndsIt) {
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_FALSE(run("SELECT 1/0"));
    store.lock().value()->grid_pending = true;
    auto commit = finish(true);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message, failed_commit_sentence);
    EXPECT_EQ(read_backend_state(session), BackendState::failed);
    EXPECT_TRUE(store.lock().value()->grid_pending);
    auto rolled = finish(false);
    ASSERT_TRUE(rolled);
    EXPECT_EQ(json(*rolled), R"({"state":"idle","gridPending":false})");
    EXPECT_FALSE(store.lock().value()->grid_pending);
}

TEST_F(TransactionControl, CommitKeepsLightCopiesAndDropsEditRows) {
    ASSERT_TRUE(run("CREATE TEMP TABLE kept(id int primary key, v text); INSERT INTO kept VALUES (1, 'a')"));
    ASSERT_TRUE(run("BEGIN"));
    auto selected = run("SELECT * FROM kept");
    ASSERT_TRUE(selected);
    ASSERT_TRUE(selected->statements.at(0).edit);
    store.lock().value()->grid_pending = true;
    EXPECT_EQ(store.lock().value()->full.size(), 1u);
    auto committed = finish(true);
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(json(*committed), R"({"state":"idle","gridPending":false})");
    EXPECT_TRUE(store.lock().value()->full.empty());
    EXPECT_EQ(store.lock().value()->light.size(), 1u);
    // A rollback on an idle live session sends ROLLBACK without a probe.
    EXPECT_EQ(json(*finish(false)), R"({"state":"idle","gridPending":false})");
}

}  // namespace
}  // namespace sorvel::database
