// The chat and inline commands on a local model end to end: a project
// window's console of a scratch database, the assistant slot, the dispatch
// and the real engine answering from a small model made for this suite.
// The model is built so that each phase's prompt selects one answer:
// inspection says ready, review hands back a two-statement proposal that the
// read-only check refuses, the repair returns a plain count, and inline
// completion a column.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/config.hpp"
#include "catalog/scratch_database.hpp"
#include "ipc/assistant/ai_chat.hpp"
#include "ipc/assistant/ai_inline.hpp"
#include "support/services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_model.hpp"

namespace sorvel::ipc {
namespace {

using testing::run_on;
using testing::scalar;

const std::string answer_sql = "SELECT count(*) FROM shop.items;";
// The mixed line ends, CRLF after the fence and LF before its close, show that the reply's text is
// passed on unchanged while the SQL is taken out clean.
const std::string answer_text = "```sql\r\n" + answer_sql + "\n```";
// The DELETE makes the refusal observable: had it run, the table would be empty at the end.
const std::string review_text = "<sql>SELECT 1; DELETE FROM shop.items</sql>";

// Constructed before main, and so ahead of the Application that each test builds.
const testing::ProcessDataHome data_home;

// The model file is made once for the suite, while each test gets its own application, scratch
// database and model runtime. The scratch database uses the application's runtime, so it is
// declared after the application and destroyed before it.
class AiChatLocalRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto env = testing::service_environment("test-model");
        // Leaving early keeps model_made false, and SetUp then fails each test with a message that
        // names the cause.
        if (!env) return;
        // "Inspect" opens only the inspection's system text, "Review" only the
        // review's, "Complete" only inline completion's.
        const std::string command = "'" + (*env)["SORVEL_TEST_MODEL_SCRIPT"] + "' --llama-source '" +
                                    (*env)["SORVEL_LLAMA_SOURCE"] + "' --out '" + (model_folder.path() / "chat.gguf").string() +
                                    "' --answer '" + answer_text +
                                    "' --rule 'Inspect=>{\"action\":\"ready\",\"intent\":\"count items\"}' --rule 'Review=>" +
                                    review_text + "' --rule 'Complete=>label'";
        // The shell's single quotes carry the line breaks of answer_text through intact, so none
        // of the texts or paths may contain a single quote.
        model_made = std::system(command.c_str()) == 0;
    }

    // The steps build on each other: the services and the model file, then the database, the model
    // catalog, the window and its session. A failed ASSERT here also skips the test body.
    void SetUp() override {
        ASSERT_TRUE(testing::service_environment("test-model")) << "the test-model service is not running";
        ASSERT_TRUE(model_made) << "the chat model could not be made";
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        scratch = std::make_unique<testing::ScratchDatabase>(application.runtime(), *found, "sorvel_ai_local");
        scratch->run(
            "CREATE SCHEMA shop;"
            "CREATE TABLE shop.items (id int PRIMARY KEY, label text NOT NULL);"
            "INSERT INTO shop.items SELECT g, 'item ' || g FROM generate_series(1, 3) g;");

        const auto model = model_folder.path() / "chat.gguf";
        // An empty string means success; otherwise the comparison prints the text that came back.
        ASSERT_EQ(testing::install_test_model(model, application.config().identifier), "");
        models = std::make_unique<local_model::LocalModels>(
            local_model::ModelCatalog{testing::test_model_spec(model, "test-chat")});

        // The window has to be registered before its console can be looked up on the next line.
        testing::register_project_window(application, "main", "project-1");
        auto console = (*application.state().project_windows.registry.lock())->at("main").shared_console;
        // The session holds two connections, and the chat test later checks that both are idle.
        session.sql = scratch->connect();
        session.control = scratch->connect();
        ASSERT_TRUE(session.sql && session.control);
        session.backend_pid = postgres::server_backend_pid(*session.sql);
        // Requests find this session by its id, so chat and the inline test must send the same
        // "source-1".
        session.connection_id = "source-1";
        (**database::lock_console_session(console)).database_session = session;

        application.events().set_sink([this](const command::EventTarget& target, std::string_view name,
                                             const command::ReplyJson& payload) {
            // Both the sink and the test bodies use phases, so each takes the lock.
            std::lock_guard lock(mutex);
            EXPECT_EQ(target.window_label, "main");
            if (name != "assistant-chat-delta") return;
            const auto phase = payload["phase"].get<std::string>();
            // Many deltas of one phase collapse into one entry, but a phase that comes back later
            // is listed again: validate, repair, validate stays three entries.
            if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        });
    }

    command::CommandContext context() {
        return {application.runtime(), application.events(), application.file_dialogs(), application.config(), "main"};
    }

    // Sends one user message through the real command and waits for its outcome, so a test can
    // read the phases and the database right after it returns.
    command::CommandOutcome chat(std::string text) {
        ai::ChatRequest request;
        request.messages.push_back({ai::ChatRole::user, std::move(text)});
        request.connection_id = "source-1";
        auto call = context();
        auto& state = application.state();
        ai::Provider provider = ai::LocalProvider{"test-chat"};
        return run_on(application.runtime(),
                      ai_chat(call, state.project_windows, state.assistant, state.cloud_state, state.grants, *models,
                              "request-0001", std::move(provider), std::move(request)));
    }

    static inline testing::TempDir model_folder;
    static inline bool model_made = false;
    app::Application application{app::generate_app_context()};
    std::unique_ptr<testing::ScratchDatabase> scratch;
    std::unique_ptr<local_model::LocalModels> models;
    database::DatabaseSession session;
    std::mutex mutex;
    std::vector<std::string> phases;
};

TEST_F(AiChatLocalRoad, InspectsGeneratesChecksAndRepairsThroughTheEngine) {
    auto reply = chat("How many items are there?");
    ASSERT_TRUE(reply) << reply.error().dump();
    {
        std::lock_guard lock(mutex);
        // Inspection answers ready, generation gives the count, and review replaces it with the
        // two-statement proposal. The first validate refuses that, repair returns the count again,
        // and the second validate accepts it.
        EXPECT_EQ(phases, (std::vector<std::string>{"schema", "inspect", "generate", "review", "validate", "repair",
                                                    "validate"}));
    }
    // The reply is the response record, member by member.
    ASSERT_TRUE(reply->is_object()) << reply->dump();
    // The names are gathered in the reply's own order, so a swapped member fails as well as a
    // missing one.
    std::vector<std::string> members;
    for (const auto& [name, value] : reply->items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"text", "sql", "validated", "validationError", "elapsedMs",
                                                 "contextTables", "schemaInspected", "catalogTableCount"}));
    // The text keeps its code fence and line ends; sql holds only the statement inside.
    EXPECT_EQ((*reply)["text"], answer_text);
    EXPECT_EQ((*reply)["sql"], answer_sql);
    EXPECT_EQ((*reply)["validated"], true);
    // The first check failed, but the reply reports only the last verdict, so no error remains.
    EXPECT_TRUE((*reply)["validationError"].is_null());
    EXPECT_EQ((*reply)["schemaInspected"], true);
    EXPECT_EQ((*reply)["catalogTableCount"], 1);
    ASSERT_EQ((*reply)["contextTables"].size(), 1u);
    EXPECT_EQ((*reply)["contextTables"][0]["name"], "items");

    // The refused proposal ran nowhere and the check left nothing behind.
    EXPECT_EQ(scalar(application.runtime(), session.control,
                     "SELECT count(*) FROM pg_prepared_statements WHERE name = 'sorvel_assistant_check'"),
              "0");
    EXPECT_EQ(postgres::transaction_state(*session.control), postgres::TransactionState::idle);
    EXPECT_EQ(postgres::transaction_state(*session.sql), postgres::TransactionState::idle);
    // All three rows from SetUp are still there, so the DELETE had no effect.
    EXPECT_EQ(scalar(application.runtime(), session.sql, "SELECT count(*) FROM shop.items"), "3");
    // Inspection, generation, review and repair all use the model, yet one load and one
    // verification serve them all.
    EXPECT_EQ(models->runtime.loads(), 1u);
    EXPECT_EQ(models->runtime.verifications(), 1u);
}

TEST_F(AiChatLocalRoad, InlineCompletionAnswersFromTheEngine) {
    ai::InlineRequest request;
    // The cursor sits between prefix and suffix, where a column name belongs.
    request.prefix = "SELECT ";
    request.suffix = " FROM shop.items";
    request.connection_id = "source-1";
    model::TableInfo items;
    items.schema = "shop";
    items.name = "items";
    items.kind = "table";
    for (const char* name : {"id", "label"}) {
        model::ColumnInfo column;
        column.name = name;
        // The std::string makes this a comparison of text; two plain char pointers would compare
        // addresses.
        column.data_type = name == std::string("id") ? "integer" : "text";
        items.columns.push_back(std::move(column));
    }
    // The table's columns travel in the request itself, unlike in the chat test, which sends only
    // a message and a connection.
    request.tables.push_back(std::move(items));
    auto call = context();
    auto& state = application.state();
    ai::Provider provider = ai::LocalProvider{"test-chat"};
    auto reply = run_on(application.runtime(), ai_inline(call, state.project_windows, state.assistant, state.cloud_state,
                                                         *models, "inline-0001", std::move(provider), std::move(request)));
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["text"], "label");
    EXPECT_EQ((*reply)["skipped"], false);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(phases.empty());  // inline completion streams nothing
}

}  // namespace
}  // namespace sorvel::ipc
