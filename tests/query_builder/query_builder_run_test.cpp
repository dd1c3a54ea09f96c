// One query-builder request against the PostgreSQL fixture, with the model's
// turns answered from a script: discovery over the real catalog, the database
// check of the answer, and cancellation.

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "database/database_test_support.hpp"
#include "query_builder/query_builder_run.hpp"
#include "query_builder/local_prompt.hpp"
#include "query_builder/table_discovery.hpp"

namespace sorvel::query_builder {
namespace {

using testing::run_on;
using testing::scalar;

// Discovery turns pick the wanted tables of their chunk; other turns are answered in order.
struct ScriptedModel {
    // When this is empty, discovery turns are not picked automatically and take their reply from
    // `answers` like the others.
    std::set<std::string> wanted;  // table names in schema qb
    std::deque<std::string> answers;
    // System and user text of the turns answered from `answers`. Discovery turns handled by pick()
    // are not recorded, so a test can count the remaining turns exactly.
    std::vector<std::pair<std::string, std::string>> asked;
    int discovery_turns = 0;
    std::mutex mutex;

    // Plays the model's part in discovery: reads the catalog chunk line by line and returns the
    // matching ids as a JSON array, for example [3,7], or [] when the chunk holds no wanted table.
    std::string pick(std::string_view user) const {
        const auto start = user.find("Catalog chunk (JSON lines):\n");
        std::string ids;
        // 28 is the length of the marker with its line break, so reading starts at the first
        // entry. If the marker text changes, this number must change with it.
        std::istringstream lines(std::string(user.substr(start + 28)));
        for (std::string line; std::getline(lines, line);) {
            // Parses without exceptions, so a line that is not JSON is skipped instead of ending
            // the turn.
            auto entry = model::Json::parse(line, nullptr, false);
            if (entry.is_discarded() || entry["schema"] != "qb" || !wanted.contains(entry["table"].get<std::string>())) continue;
            ids += (ids.empty() ? "" : ",") + std::to_string(entry["id"].get<std::uint64_t>());
        }
        return "[" + ids + "]";
    }

    // The returned function keeps a pointer to this object, so the model must outlive the run that
    // uses it.
    LocalTextTurn turn() {
        return [this](std::string_view system, std::string_view user) -> std::expected<std::string, std::string> {
            // Held for the whole turn, so the counter, the record and the queue stay consistent if
            // turns arrive from several threads. pick() takes no lock itself and can be called
            // while this one is held.
            std::lock_guard lock(mutex);
            if (system == table_discovery_system_text) {
                ++discovery_turns;
                if (!wanted.empty()) return pick(user);
            }
            asked.emplace_back(system, user);
            // A turn that the test did not plan for gets an error, which makes the run fail
            // instead of wait.
            if (answers.empty()) return std::unexpected(std::string("no answer left"));
            auto next = answers.front();
            answers.pop_front();
            return next;
        };
    }
};

class QueryBuilderRun : public testing::FixtureConsoleTest {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite, so its tests share these tables and must leave them unchanged;
        // one of them counts the three rows of qb.t. The reference from orders to customers
        // supplies the foreign key expected in the prompt.
        testing::run_fixture_sql("DROP SCHEMA IF EXISTS qb CASCADE; CREATE SCHEMA qb; "
                                 "CREATE TABLE qb.customers(id int PRIMARY KEY, name text); "
                                 "CREATE TABLE qb.orders(id int PRIMARY KEY, customer_id int REFERENCES qb.customers, total numeric); "
                                 "CREATE TABLE qb.t(id int); INSERT INTO qb.t SELECT generate_series(1, 3)");
    }

    void SetUp() override {
        FixtureConsoleTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function. Without this
        // check the next line would use a console that may not have been set up.
        if (HasFatalFailure()) return;
        (**database::lock_console_session(console)).database_session->connection_id = "source-1";
    }

    QueryBuilderTask task(QueryRequest request, bool with_console = true) {
        QueryBuilderTask out;
        out.request = std::move(request);
        out.model_id = "qwen-coder-compact";
        // Left unset for offline runs, which is how a test switches off discovery and the database
        // check.
        if (with_console) out.console = console;
        out.cancel = cancel;
        out.started = std::chrono::steady_clock::now();
        return out;
    }

    std::expected<GeneratedQuery, AppError> run(QueryRequest request, bool with_console = true) {
        // Always approves and only counts its calls, so the tests can see how often the run asks.
        auto recheck = [this]() -> std::expected<void, std::string> {
            ++rechecks;
            return {};
        };
        return run_on(runtime, run_query_builder(runtime, task(std::move(request), with_console), model.turn(), recheck));
    }

    static QueryRequest request_for(std::string prompt, bool automatic) {
        QueryRequest request;
        request.automatic = automatic;
        request.prompt = std::move(prompt);
        // The same id that SetUp stores in the console's session, so the request and the console
        // refer to one connection.
        request.connection_id = "source-1";
        request.search_path = {"qb"};
        return request;
    }

    // Shared by every run in a test. Once raised it affects the later runs too, so cancellation
    // has to come last.
    std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
    ScriptedModel model;
    std::atomic<int> rechecks{0};
};

TEST_F(QueryBuilderRun, DiscoversTablesThenChecksTheStatement) {
    model.wanted = {"orders", "customers"};
    // One answer is enough: `wanted` is not empty, so the discovery turns are handled by pick()
    // and take nothing from this queue.
    model.answers = {"```sql\nSELECT c.name, sum(o.total) FROM qb.orders o JOIN qb.customers c ON c.id = o.customer_id GROUP BY c.name\n```"};

    auto reply = run(request_for("Total per customer", true));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(reply->validated);
    EXPECT_TRUE(reply->sql.starts_with("SELECT c.name"));
    ASSERT_EQ(reply->context_tables.size(), 2u);
    // Checks the order as well as the names: customers comes before orders, although the statement
    // mentions orders first.
    EXPECT_EQ(reply->context_tables[0].name, "customers");
    EXPECT_EQ(reply->context_tables[1].name, "orders");
    EXPECT_FALSE(reply->explanation);
    // A lower bound only, since the number of turns depends on how many chunks the catalog fills.
    EXPECT_GE(model.discovery_turns, 1);
    ASSERT_EQ(model.asked.size(), 1u);
    EXPECT_TRUE(model.asked[0].first.starts_with("You help build PostgreSQL queries."));
    // The request named no tables or keys, so this relation can only have come from the catalog
    // through discovery.
    EXPECT_NE(model.asked[0].second.find(R"("referencedTable":"customers")"), std::string::npos);
    EXPECT_EQ(rechecks.load(), 2);
}

TEST_F(QueryBuilderRun, SecondStatementIsRefusedAndNothingRuns) {
    model.answers = {"SELECT 1; DELETE FROM qb.t"};
    auto reply = run(request_for("Anything", false));
    ASSERT_FALSE(reply);
    // 42601 is PostgreSQL's syntax error code, which it also reports when one prepared statement
    // holds several commands. The check thus refuses the DELETE without running either statement.
    EXPECT_EQ(reply.error().code, "42601");
    EXPECT_TRUE(reply.error().message.starts_with("The generated SQL failed the database check: "));
    EXPECT_TRUE(reply.error().message.ends_with(
        "The model returned incomplete or invalid PostgreSQL SQL. Rephrase the request and generate again."));
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT count(*) FROM qb.t"), "3");
    // Asked on the control connection, because prepared statements are visible only in the session
    // that made them. The failed check must leave neither a statement nor an open transaction
    // behind.
    EXPECT_EQ(scalar(runtime, session.control,
                     "SELECT count(*) FROM pg_prepared_statements WHERE name = 'sorvel_assistant_check'"),
              "0");
    EXPECT_EQ(postgres::transaction_state(*session.control), postgres::TransactionState::idle);
}

TEST_F(QueryBuilderRun, ExplainAndNoConsoleSkipTheCheck) {
    model.answers = {"  It counts the rows of t.  "};
    QueryRequest explain = request_for("Explain", false);
    explain.mode = QueryMode::explain;
    explain.current_sql = "SELECT count(*) FROM qb.t";
    auto explained = run(explain);
    ASSERT_TRUE(explained) << explained.error().message;
    // In explain mode the trimmed answer goes to `explanation` and `sql` stays empty, so there is
    // no statement to validate.
    EXPECT_EQ(explained->sql, "");
    EXPECT_EQ(explained->explanation, "It counts the rows of t.");
    EXPECT_FALSE(explained->validated);

    // No such table is created here, so a database check would be expected to refuse it. It is
    // accepted because without a console there is nothing to check against, and `validated` stays
    // false to say so.
    model.answers = {"SELECT * FROM nowhere"};
    QueryRequest offline = request_for("Anything", true);
    offline.connection_id.reset();
    auto unchecked = run(offline, false);
    ASSERT_TRUE(unchecked) << unchecked.error().message;
    EXPECT_FALSE(unchecked->validated);
    EXPECT_EQ(model.discovery_turns, 0);  // no discovery without a console

    // Checked from both ends because elapsedMs, in between, varies from run to run. This also
    // fixes the order of the fields.
    const auto reply_json = model::write_json(*explained, model::JsonStyle::compact);
    EXPECT_TRUE(reply_json.starts_with(R"({"sql":"","modelId":"qwen-coder-compact","elapsedMs":)")) << reply_json;
    EXPECT_TRUE(reply_json.ends_with(R"("validated":false,"contextTables":[],"mode":"explain","explanation":"It counts the rows of t."})"))
        << reply_json;
}

TEST_F(QueryBuilderRun, FailuresAndCancellationAreSentences) {
    model.answers = {"-- No orders table is selected."};
    auto comment = run(request_for("Orders", false));
    ASSERT_FALSE(comment);
    EXPECT_TRUE(comment.error().message.starts_with("The model returned an explanation instead of SQL."));

    model.answers = {"SELECT 1; SELECT 2"};
    QueryRequest too_wide = request_for("Orders", false);
    too_wide.tables.resize(2);
    // 300 + 101 = 401 columns in only two tables, one over the limit of 400. The limits sentence
    // comes back and not a complaint about the two statements, so the request is refused before
    // its answer matters.
    too_wide.tables[0].columns.resize(300);
    too_wide.tables[1].columns.resize(101);
    auto limits = run(too_wide);
    ASSERT_FALSE(limits);
    EXPECT_EQ(limits.error().message, request_limits_sentence);

    // Raised before the run begins, so even a request with a usable answer waiting must end as
    // canceled.
    cancel->raise();
    model.answers = {"SELECT 1"};
    auto canceled = run(request_for("Orders", false));
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message, "Operation canceled.");
}

}  // namespace
}  // namespace sorvel::query_builder
