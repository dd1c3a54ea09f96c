// The query commands through a window's console, connected by the real
// connect command: what the interface receives.

#include <chrono>
#include <set>
#include <utility>
#include <thread>

#include <asio/use_future.hpp>

#include "app/application.hpp"
#include "postgres/client_environment.hpp"
#include "workspace/console_registry.hpp"
#include "database_test_support.hpp"
#include "ipc/connections.hpp"
#include "ipc/queries.hpp"

namespace sorvel::ipc {
namespace {

using namespace std::chrono_literals;
using testing::fixture_config;
using testing::run_on;
using testing::scalar;

// Each test gets its own application and console, so temporary tables and transaction state do not
// carry over between tests. The observer is a separate connection for looking at the console's
// backend, or ending it, from outside.
class QueryCommands : public ::testing::Test {
protected:
    // The window has to be registered before connect_database can attach a console to it. The
    // observer comes last and uses the same fixture settings.
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        testing::register_project_window(app, context.window_label, "project-a");
        auto connected = run(connect_database(context, app.state().project_windows, std::nullopt, fixture_config(service)));
        ASSERT_TRUE(connected) << connected.error().dump();
        observer = testing::connect_or_fail(app.runtime(), fixture_config(service));
    }
    void TearDown() override { workspace::remove_project_window(app.state().project_windows, context.window_label); }

    template <class T>
    T run(asio::awaitable<T> task) {
        return run_on(app.runtime(), std::move(task));
    }
    command::ReplyJson answer(const command::CommandOutcome& outcome) { return outcome ? *outcome : outcome.error(); }
    command::ReplyJson query(std::string sql) { return answer(run(execute_query(context, app.state().project_windows, std::nullopt, std::move(sql)))); }
    // Looks up the server process id of the console's SQL session. The lock is a temporary and is
    // gone when the function returns, so the caller can go on to run commands. The console must be
    // connected, since neither step is checked.
    std::uint32_t sql_backend() {
        auto console = workspace::find_console_session(app.state().project_windows, context.window_label, std::nullopt);
        return (*database::lock_console_session(*console))->database_session->backend_pid;
    }
    // Asks through the observer, because the console's own session cannot answer while it is busy
    // with a statement.
    std::string state_of(std::uint32_t pid) {
        return scalar(app.runtime(), observer,
                      "SELECT state FROM pg_catalog.pg_stat_activity WHERE pid = " + std::to_string(pid));
    }

    app::Application app{app::AppConfig{}};
    command::CommandContext context = app.context("project-1");
    testing::PostgresService service;
    postgres::SharedConnection observer;
};

// Reads the same table in four ways: alone, inside a transaction, next to a plain two-statement
// run, and through open_table. Only the first and the last carry a page.
TEST_F(QueryCommands, FirstPageOfATenThousandRowTable) {
    ASSERT_FALSE(query("CREATE TEMP TABLE t(id int primary key, v text); "
                       "INSERT INTO t SELECT g, md5(g::text) FROM generate_series(1, 10000) g")
                     .contains("message"));
    auto paged = query("SELECT * FROM t");
    const auto& statement = paged["statements"][0];
    EXPECT_EQ(statement["page"]["offset"], 0);
    EXPECT_EQ(statement["page"]["limit"], 500);
    EXPECT_EQ(statement["page"]["totalRows"], 10000);
    EXPECT_EQ(statement["page"]["hasNext"], true);
    EXPECT_EQ(statement["rows"].size(), 500u);
    EXPECT_FALSE(statement.contains("pagingUnavailableReason"));
    // The keys are compared as a list, so the order of the reply's members is part of what is
    // checked.
    std::vector<std::string> keys;
    for (const auto& [key, value] : paged.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"statements", "durationMs", "notices", "transaction"}));

    EXPECT_EQ(answer(run(transaction_status(context, app.state().project_windows, std::nullopt))).dump(), R"({"state":"idle","gridPending":false})");
    ASSERT_FALSE(query("BEGIN").contains("message"));
    // The same SELECT that was paged above loses its page once a transaction is open, and the
    // reply gives the reason instead. The rows are still returned as an ordinary result, not as an
    // error.
    auto inside = query("SELECT * FROM t")["statements"][0];
    EXPECT_FALSE(inside.contains("page"));
    EXPECT_EQ(inside["pagingUnavailableReason"],
              "Server paging and sorting require one direct single-table SELECT containing the complete primary key, "
              "without functions, joins, complex ordering, or data-changing statements. End any active transaction, "
              "then execute that SELECT separately or open the table.");
    EXPECT_EQ(answer(run(transaction_status(context, app.state().project_windows, std::nullopt)))["state"], "transaction");
    EXPECT_EQ(answer(run(finish_transaction(context, app.state().project_windows, std::nullopt, false))).dump(),
              R"({"state":"idle","gridPending":false})");

    auto two = query("SELECT 1; SELECT 2");
    ASSERT_EQ(two["statements"].size(), 2u);
    // Two statements in one run give two results, and each must explain for itself why it is
    // read-only.
    for (const auto& s : two["statements"]) {
        EXPECT_EQ(s["readOnlyReason"], "Run a single-table SELECT separately, or open a table, to edit its rows.");
    }
    // "pg_temp" is PostgreSQL's alias for the session's own temporary schema, so this works only
    // on the session that created t.
    auto opened = answer(run(open_table(context, app.state().project_windows, std::nullopt, "pg_temp", "t")));
    EXPECT_EQ(opened["statements"][0]["page"]["totalRows"], 10000);
    auto id = opened["statements"][0]["edit"]["resultId"].get<std::string>();
    // A successful exchange answers with null. An id the console does not hold is an error rather
    // than being ignored.
    EXPECT_EQ(answer(run(manage_grid_results(context, app.state().project_windows, std::nullopt, {id}, {}))), nullptr);
    EXPECT_EQ(answer(run(manage_grid_results(context, app.state().project_windows, std::nullopt, {"gone"}, {})))["message"],
              "This result's database session has expired. Execute its query again.");
}

// The window keeps the result each result tab shows and the pinned ones, and releases every result it replaced:
// after twenty runs the console holds just those, and no cursor stays open on its backend.
TEST_F(QueryCommands, ReleasedResultsLeaveOnlyTheKeptOnesHeld) {
    ASSERT_FALSE(query("CREATE TEMP TABLE t(id int primary key, v text); "
                       "INSERT INTO t SELECT g, repeat(md5(g::text), 8) FROM generate_series(1, 5000) g")
                     .contains("message"));
    // The first list names results to keep and the second those to let go. Both travel in one
    // call, as a window does when a tab's result is replaced.
    auto manage = [&](std::vector<std::string> retain, std::vector<std::string> release) {
        return answer(run(manage_grid_results(context, app.state().project_windows, std::nullopt, std::move(retain), std::move(release))));
    };
    auto run_table = [&] { return query("SELECT * FROM t")["statements"][0]["edit"]["resultId"].get<std::string>(); };
    const auto pinned = run_table();
    ASSERT_EQ(manage({pinned}, {}), nullptr);
    std::vector<std::string> replaced;
    std::string shown = run_table();
    ASSERT_EQ(manage({pinned, shown}, {}), nullptr);
    // Each turn runs the table again, keeps the new result and releases the one it replaces. With
    // the pinned run and the first shown one that makes 22 results, of which 20 are released and
    // two remain.
    for (int i = 0; i < 20; ++i) {
        auto next = run_table();
        ASSERT_EQ(manage({pinned, next}, {shown}), nullptr);
        // std::exchange hands the old id to the replaced list and makes the new one current in one
        // step, so the next turn releases the right result.
        replaced.push_back(std::exchange(shown, next));
    }
    auto console = workspace::find_console_session(app.state().project_windows, context.window_label, std::nullopt);
    ASSERT_TRUE(console);
    {
        // The inner scope ends the lock before the commands below, which need the same console.
        auto locked = database::lock_console_session(*console);
        ASSERT_TRUE(locked);
        const auto& store = (*locked)->results;
        EXPECT_EQ(store.kept, (std::set<std::string>{pinned, shown}));
        // Both queues must hold the same two ids. A result released from only one of them would
        // show up here. Ids are gathered into a set because the order of the entries does not
        // matter.
        for (const auto* queue : {&store.full, &store.light}) {
            std::set<std::string> held;
            for (const auto& entry : *queue) held.insert(entry.edit.result_id);
            EXPECT_EQ(held, (std::set<std::string>{pinned, shown}));
        }
    }
    for (const auto& id : replaced) {
        // Asking to keep a released id is the probe: it must be refused as expired for all 20.
        EXPECT_EQ(manage({id}, {})["message"], std::string(grid::result_expired_sentence)) << id;
    }
    // The run that asks is read through a cursor of its own; no other is open.
    EXPECT_EQ(query("SELECT count(*) FROM pg_catalog.pg_cursors WHERE statement NOT LIKE '%pg_cursors%'")["statements"][0]["rows"][0][0], "0");
}

TEST_F(QueryCommands, RunReplyCarriesTheTransactionLeftAfterIt) {
    struct Case {
        std::string sql;
        std::string transaction;  // the reply's member; empty: the run fails and its reply is the failure
        std::string status;       // transaction_status after the run
    };
    // The cases run in order on one console and build on each other. BEGIN opens the transaction
    // that SELECT 1/0 then fails, ROLLBACK clears it, and the next BEGIN stays open through the
    // pg_class read until COMMIT. Reordering them changes the expected states.
    const std::vector<Case> cases{
        {"SELECT 1", R"({"state":"idle","gridPending":false})", R"({"state":"idle","gridPending":false})"},
        {"BEGIN", R"({"state":"transaction","gridPending":false})", R"({"state":"transaction","gridPending":false})"},
        {"SELECT 1/0", "", R"({"state":"failed","gridPending":false})"},
        {"ROLLBACK", R"({"state":"idle","gridPending":false})", R"({"state":"idle","gridPending":false})"},
        {"BEGIN; SELECT 2", R"({"state":"transaction","gridPending":false})", R"({"state":"transaction","gridPending":false})"},
        {"SELECT * FROM pg_catalog.pg_class", R"({"state":"transaction","gridPending":false})",
         R"({"state":"transaction","gridPending":false})"},
        {"COMMIT", R"({"state":"idle","gridPending":false})", R"({"state":"idle","gridPending":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto reply = query(c.sql);
        // A failed run has no transaction member, so the window must ask for the status
        // separately. That request, made after every case, is what reports "failed".
        if (c.transaction.empty()) {
            EXPECT_TRUE(reply.contains("message"));
            EXPECT_FALSE(reply.contains("transaction"));
        } else {
            ASSERT_TRUE(reply.contains("transaction")) << reply.dump();
            EXPECT_EQ(reply["transaction"].dump(), c.transaction);
        }
        EXPECT_EQ(answer(run(transaction_status(context, app.state().project_windows, std::nullopt))).dump(), c.status);
    }
    // Opening a table outside a transaction must leave the console idle, although the page is read
    // in a transaction of its own.
    auto opened = answer(run(open_table(context, app.state().project_windows, std::nullopt, "pg_catalog", "pg_class")));
    EXPECT_EQ(opened["transaction"].dump(), R"({"state":"idle","gridPending":false})");
}

TEST_F(QueryCommands, CancelStopsARunningStatement) {
    // With nothing running, cancel answers false instead of failing.
    EXPECT_EQ(answer(run(cancel_query(context, app.state().project_windows, std::nullopt))), false);
    // The statement runs on the application's runtime while the test thread goes on, and the
    // future delivers its outcome later. Waiting for it here would block for the full 30 seconds.
    auto running = asio::co_spawn(app.runtime().io(), execute_query(context, app.state().project_windows, std::nullopt, "SELECT pg_sleep(30)"),
                                  asio::use_future);
    const auto pid = sql_backend();
    // Waits up to 1000 * 10 ms = 10 seconds for the server to report the statement as active, so
    // that the cancel below meets a statement that has really started.
    for (int i = 0; i < 1000 && state_of(pid) != "active"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(answer(run(execute_query(context, app.state().project_windows, std::nullopt, "SELECT 1")))["message"],
              "Wait for the running query to finish or cancel it first.");
    EXPECT_EQ(answer(run(cancel_query(context, app.state().project_windows, std::nullopt))), true);
    auto cancelled = answer(running.get());
    // 57014 is PostgreSQL's code for a cancelled query. The run that follows shows that the
    // session itself survived.
    EXPECT_EQ(cancelled["code"], "57014");
    EXPECT_EQ(query("SELECT 'usable'")["statements"][0]["rows"][0][0], "usable");
}

TEST_F(QueryCommands, KilledBackendIsReportedAsLost) {
    // The observer ends the console's backend, so the console learns of it only from its own
    // connection. "t" means the server sent the signal, not that the process has already gone.
    EXPECT_EQ(scalar(app.runtime(), observer, "SELECT pg_catalog.pg_terminate_backend(" + std::to_string(sql_backend()) + ")"),
              "t");
    command::ReplyJson status;
    // The loss may take a moment to arrive, hence up to 500 tries 10 ms apart, about 5 seconds.
    // The loop must stop at the first reply with connectionLost, because the loss is reported
    // once: the next status call already finds no connection.
    for (int i = 0; i < 500; ++i) {
        status = answer(run(transaction_status(context, app.state().project_windows, std::nullopt)));
        if (status.contains("connectionLost")) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status.dump(), R"({"state":"idle","gridPending":false,"connectionLost":true})");
    EXPECT_EQ(answer(run(transaction_status(context, app.state().project_windows, std::nullopt)))["message"],
              "Connect to a PostgreSQL database first.");
}

TEST_F(QueryCommands, CommitInAnAbortedTransactionIsAFailure) {
    ASSERT_FALSE(query("BEGIN").contains("message"));
    // 22012 is PostgreSQL's division by zero. Inside a transaction it puts the whole transaction
    // into the failed state, which the two commit attempts below then meet.
    EXPECT_EQ(query("SELECT 1/0")["code"], "22012");
    // The command refuses and leaves the transaction as it is, so there is still a failed one for
    // the typed COMMIT.
    EXPECT_EQ(answer(run(finish_transaction(context, app.state().project_windows, std::nullopt, true)))["message"],
              "The transaction has failed and cannot be committed. Roll it back instead.");
    // PostgreSQL does not raise an error for COMMIT in a failed transaction; it rolls back and
    // reports ROLLBACK. The reply has to turn that into a failure, or the user would believe the
    // work was saved. The state is idle afterwards, as the transaction did end.
    EXPECT_EQ(query("COMMIT")["message"],
              "The transaction had failed, so PostgreSQL rolled it back when asked to commit. Nothing was committed.");
    EXPECT_EQ(answer(run(transaction_status(context, app.state().project_windows, std::nullopt)))["state"], "idle");
}

// A run may carry the window's retain/release exchange: the replaced result is released before its SQL runs, and an
// exchange the console refuses runs nothing and says so by its code, the kept results as they were.
TEST_F(QueryCommands, ARunCarriesTheResultExchange) {
    ASSERT_FALSE(query("CREATE TEMP TABLE t(id int primary key)").contains("message"));
    auto id_of = [](const command::ReplyJson& reply) { return reply["statements"][0]["edit"]["resultId"].get<std::string>(); };
    // Passes the ids to keep and then the ids to release along with the SQL, so the exchange and
    // the run form one command.
    auto carried = [&](std::string sql, std::vector<std::string> retain, std::vector<std::string> release) {
        return answer(run(execute_query(context, app.state().project_windows, std::nullopt, std::move(sql), std::move(retain), std::move(release))));
    };
    // Tests for a result by asking to keep it, so a true answer also marks that result as kept.
    auto held = [&](const std::string& id) {
        return answer(run(manage_grid_results(context, app.state().project_windows, std::nullopt, {id}, {}))) == nullptr;
    };
    const auto first = id_of(query("SELECT * FROM t"));
    const auto second = id_of(carried("SELECT * FROM t", {}, {first}));
    EXPECT_FALSE(held(first));
    EXPECT_TRUE(held(second));

    // `first` was released by the previous run, so asking to keep it makes the whole exchange
    // fail. The release of `second` must then not happen, and neither may the INSERT: the count
    // stays 0 and `second` is still held.
    auto refused = carried("INSERT INTO t VALUES (1)", {first}, {second});
    EXPECT_EQ(refused["code"], "RESULTS_UNCHANGED") << refused.dump();
    EXPECT_EQ(refused["message"], "This result's database session has expired. Execute its query again.");
    EXPECT_EQ(query("SELECT count(*) FROM t")["statements"][0]["rows"][0][0], "0");
    EXPECT_TRUE(held(second));

    // The run's own failure after the exchange keeps the server's code, and the exchange stands.
    auto failed = answer(run(open_table(context, app.state().project_windows, std::nullopt, "pg_temp", "missing", std::vector<std::string>{},
                                        std::vector<std::string>{second})));
    // Here the exchange was valid and only the table is missing. The code must differ from
    // RESULTS_UNCHANGED, because that code tells the window its results are as they were, while
    // `second` is in fact gone.
    ASSERT_TRUE(failed.contains("message")) << failed.dump();
    EXPECT_NE(failed.value("code", std::string()), "RESULTS_UNCHANGED") << failed.dump();
    EXPECT_FALSE(held(second));
}

}  // namespace
}  // namespace sorvel::ipc
