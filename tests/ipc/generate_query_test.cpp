// The query builder command end to end: a project window's console on the
// PostgreSQL fixture, the assistant slot, and the real engine answering from
// a small model made at test time.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "assistant/requests.hpp"
#include "assistant/slot.hpp"
#include "database/database_test_support.hpp"
#include "ipc/assistant/generate_query.hpp"
#include "support/services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_model.hpp"

namespace sorvel::ipc {
namespace {

using testing::run_on;
using testing::scalar;

// Runs generate_query on a real runtime, with a PostgreSQL console and a small model whose answer
// text is known beforehand, and checks the reply or refusal and the state left in the database.
// The suite creates schema gq with a four-row table once. SetUp then installs the model, registers
// window main, connects its console and labels the connection source-1, the id a connected request
// has to name. Requests from all windows share one assistant slot in the application's state,
// which the last test holds, frees and cancels by hand.
const testing::ProcessDataHome data_home;

class GenerateQueryCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Nothing in the suite drops gq at its end, so the leading DROP clears what an earlier run
        // left. The four rows are shared by the tests and serve as the count that shows no
        // generated SQL was run.
        testing::run_fixture_sql("DROP SCHEMA IF EXISTS gq CASCADE; CREATE SCHEMA gq; "
                                 "CREATE TABLE gq.t(id int); INSERT INTO gq.t SELECT generate_series(1, 4)");
    }

    void SetUp() override {
        auto env = testing::service_environment("test-model");
        ASSERT_TRUE(env) << "the test-model service is not running";
        answer_text = (*env)["SORVEL_TEST_MODEL_ANSWER_TEXT"];
        const std::filesystem::path source = (*env)["SORVEL_TEST_MODEL_ANSWER"];
        spec = testing::test_model_spec(source, "test-answer");
        ASSERT_EQ(testing::install_test_model(source, application.config().identifier), "");
        // A catalog of its own, holding only the test model, so the tests do not depend on the
        // models the application offers.
        models = std::make_unique<local_model::LocalModels>(local_model::ModelCatalog{spec});

        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        testing::register_project_window(application, "main", "project-1");
        // The window must be registered first, since at throws for an unknown label. The registry
        // lock is a temporary that ends with this statement, so the connecting below does not run
        // under it.
        console = (*application.state().project_windows.registry.lock())->at("main").shared_console;
        session = testing::connect_console_or_fail(application.runtime(), *found, console);
        ASSERT_TRUE(session.sql && session.control);
        (**database::lock_console_session(console)).database_session->connection_id = "source-1";
    }

    // Calls the command function directly instead of going through the command table, because the
    // parts must combine the application's own windows and assistant slot with this fixture's
    // models.
    command::CommandOutcome generate(std::string request_id, query_builder::QueryRequest request, std::string window = "main") {
        command::CommandContext context{application.runtime(), application.events(), application.file_dialogs(),
                                        application.config(), std::move(window)};
        QueryBuilderParts parts{application.state().project_windows, application.state().assistant, *models};
        return run_on(application.runtime(), generate_query(context, parts, std::move(request_id), spec.id, std::move(request)));
    }

    static query_builder::QueryRequest request(query_builder::QueryMode mode) {
        query_builder::QueryRequest out;
        out.prompt = "Remove the rows";
        // Must equal the id SetUp gave the console's session; any other id is refused as a changed
        // connection.
        out.connection_id = "source-1";
        out.search_path = {"gq"};
        out.mode = mode;
        out.automatic = mode == query_builder::QueryMode::generate;  // discovery runs through the engine too
        // Explain and fix work on existing SQL, so both carry the current statement; fix also
        // carries the error to repair.
        if (mode != query_builder::QueryMode::generate) out.current_sql = "SELECT id FROM gq.t";
        if (mode == query_builder::QueryMode::fix) out.error_context = "ERROR: column \"x\" does not exist";
        return out;
    }

    void expect_nothing_left() {
        // pg_prepared_statements lists only the statements of the session that asks, so this has
        // to run on the control connection itself; from any other one the count would be 0
        // whatever was left behind.
        EXPECT_EQ(scalar(application.runtime(), session.control,
                         "SELECT count(*) FROM pg_prepared_statements WHERE name = 'sorvel_assistant_check'"),
                  "0");
        // An open or failed transaction left on the control connection would show here as a state
        // other than idle.
        EXPECT_EQ(postgres::transaction_state(*session.control), postgres::TransactionState::idle);
        // The model's answer contains a DELETE on t. Four rows left prove that it was checked
        // without being executed.
        EXPECT_EQ(scalar(application.runtime(), session.sql, "SELECT count(*) FROM gq.t"), "4");
    }

    // Declared before models, console and session, so it is destroyed after them, while they may
    // still need its runtime.
    app::Application application{app::generate_app_context()};
    local_model::ModelSpec spec;
    std::unique_ptr<local_model::LocalModels> models;
    std::string answer_text;
    database::ConsoleSession console;
    database::DatabaseSession session;
};

TEST_F(GenerateQueryCommand, GenerateExplainAndFixRunThroughTheEngine) {
    // States the premise of the test: the answer holds two statements. PostgreSQL refuses several
    // commands in one prepared statement with SQLSTATE 42601, which is the code expected below, so
    // the DELETE never starts.
    ASSERT_EQ(answer_text, "SELECT 1; DELETE FROM t");
    for (auto mode : {query_builder::QueryMode::generate, query_builder::QueryMode::fix}) {
        auto refused = generate("request-" + std::string(query_builder::mode_name(mode)), request(mode));
        ASSERT_FALSE(refused);
        const auto& error = refused.error();
        EXPECT_EQ(error["code"], "42601") << error.dump();
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("The generated SQL failed the database check: "));
        expect_nothing_left();
    }
    // Explain takes the same model text as prose: it arrives in explanation, sql stays empty and
    // no database check applies, hence validated is false and the call succeeds.
    auto explained = generate("request-explain", request(query_builder::QueryMode::explain));
    ASSERT_TRUE(explained) << explained.error().dump();
    EXPECT_EQ((*explained)["explanation"], answer_text);
    EXPECT_EQ((*explained)["sql"], "");
    EXPECT_EQ((*explained)["validated"], false);
    EXPECT_EQ((*explained)["modelId"], "test-answer");
    expect_nothing_left();
}

TEST_F(GenerateQueryCommand, RefusesBeforeTheModel) {
    query_builder::QueryRequest offline = request(query_builder::QueryMode::generate);
    offline.connection_id.reset();
    // One default-built table is enough: naming tables needs a connection to look them up. The
    // explain requests of the next test have neither and do run.
    offline.tables.resize(1);
    auto tables = generate("request-offline", offline);
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error()["message"], "Connect to the selected data source before generating SQL for its tables.");

    query_builder::QueryRequest elsewhere = request(query_builder::QueryMode::generate);
    elsewhere.connection_id = "source-9";
    auto changed = generate("request-elsewhere", elsewhere);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error()["message"], "The database connection changed. Reopen the query assistant.");

    // The cancel arrives before the request exists and is remembered by window and id, so the
    // start that follows is refused.
    assistant::cancel_request(application.state().assistant, "main", "request-early");
    auto canceled = generate("request-early", request(query_builder::QueryMode::generate));
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error()["message"], "Operation canceled.");

    // Only the id differs from a request that would reach the model, so its five characters are
    // what is refused.
    auto short_id = generate("short", request(query_builder::QueryMode::generate));
    ASSERT_FALSE(short_id);
    EXPECT_EQ(short_id.error()["message"], "Invalid assistant request.");
}

// Another window's running request, an inline completion of the same window
// and a cancel sent before the start, each against the real command.
TEST_F(GenerateQueryCommand, TheSlotIsSharedAcrossWindowsAndRequests) {
    auto& slot = application.state().assistant;
    testing::register_project_window(application, "project-2", "project-2");
    query_builder::QueryRequest offline = request(query_builder::QueryMode::explain);
    offline.connection_id.reset();

    // A generation of the first window holds the slot: the second window is refused at once.
    {
        // The last argument marks an inline completion: false here, true further down. held keeps
        // the slot until the closing brace, so the second window must be refused inside this
        // block.
        auto held = run_on(application.runtime(), assistant::begin_assistant_request(slot, "main", "request-held", false));
        ASSERT_TRUE(held && *held);
        auto busy = generate("request-second", offline, "project-2");
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error()["message"], "The assistant is busy. Finish or cancel the current request.");
    }

    // An inline completion of the window gives way to its generation, which then runs.
    auto inline_claim = run_on(application.runtime(), assistant::begin_assistant_request(slot, "main", "request-inline", true));
    ASSERT_TRUE(inline_claim && *inline_claim);
    auto inline_guard = std::move(**inline_claim);
    // Taken before the guard moves into the thread, since inline_guard may not be used after that.
    // It shares the signal that is checked once the thread has finished.
    const auto inline_cancel = inline_guard.cancel();
    // A thread is needed because generate below blocks this one until the slot is free. The wait
    // ends after at most about 3000 * 10 ms = 30 seconds, so a signal that never comes leads to a
    // failed check, not a hang. The lambda is mutable because release changes the captured guard.
    std::thread inline_work([guard = std::move(inline_guard)]() mutable {
        // The inline's work stops when it sees its cancel signal, and frees the slot.
        for (int i = 0; i < 3000 && !guard.cancel()->raised(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        guard.release();
    });
    auto after_inline = generate("request-after-inline", offline);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    inline_work.join();
    EXPECT_TRUE(inline_cancel->raised());
    ASSERT_TRUE(after_inline) << after_inline.error().dump();
    EXPECT_EQ((*after_inline)["explanation"], answer_text);

    // A cancel before the start fails that request once; the id then runs.
    assistant::cancel_request(slot, "main", "request-once");
    auto canceled = generate("request-once", offline);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error()["message"], "Operation canceled.");
    // The same id as the cancelled call: the early cancel was used up by that one refusal and does
    // not stick to the id.
    auto retried = generate("request-once", offline);
    ASSERT_TRUE(retried) << retried.error().dump();
    EXPECT_EQ((*retried)["explanation"], answer_text);
}

}  // namespace
}  // namespace sorvel::ipc
