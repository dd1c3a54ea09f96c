/*
 * Runs an admitted chat from question to response along one of two roads, chosen by whether the
 * provider is external. Both load the console's catalogue, narrow the tables in the request, ask
 * the model for an answer, extract its SQL and have the database check it, with a limited number
 * of repairs. The local road works within much smaller prompts, so it adds discovery in chunks, a
 * schema inspection and a review turn. RunState carries the answer, the proposal and the
 * validation result between the steps. Checkpoints against the start time sit between the awaited
 * steps, so a run can end early at each of them.
 */
#include "ai/chat/chat_pipeline.hpp"

#include <set>

#include "ai/chat/chat_prompts.hpp"
#include "ai/chat/chat_turns.hpp"
#include "ai/chat/context/conversation_context.hpp"
#include "ai/chat/external/catalog_search.hpp"
#include "ai/inspection/clarification.hpp"
#include "ai/inspection/schema_inspection.hpp"
#include "ai/prompts/chat_limits.hpp"
#include "ai/prompts/schema_context.hpp"
#include "ai/repair/answer_extraction.hpp"
#include "catalog/session_catalog.hpp"
#include "common/text_rules.hpp"
#include "database/generated_sql_check.hpp"
#include "query_builder/model_answers.hpp"
#include "query_builder/table_discovery.hpp"

namespace sorvel::ai {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<ChatResponse, AppError>;

constexpr const char* needs_data_source = "Connect to the selected data source before asking about its schema.";
constexpr const char* too_many_tables = "The request needs more than 24 tables. Narrow the request before trying again.";
constexpr const char* local_context_too_large =
    "The combined AI context is too large. Start a new chat or narrow the request.";
constexpr const char* review_too_large =
    "The generated SQL and context are too large for AI review. Narrow the request or start a new chat.";
constexpr const char* review_conflicting =
    "AI review returned incomplete or conflicting SQL. Try again or narrow the request; no reviewed query is available.";
constexpr std::size_t local_max_selected = 24;
// Measured on the compact JSON of the schema context alone; the 48,000 below covers the whole
// prompt plus history.
constexpr std::size_t schema_context_fit_bytes = 12'000;
constexpr std::size_t local_prompt_bytes = 48'000;
constexpr std::size_t review_max_proposal = 8'000;

std::unexpected<AppError> ended(std::string sentence) {
    return std::unexpected(app_error_from_message(std::move(sentence)));
}

// The state of one run.
struct RunState {
    // Starting point for both the checkpoints and the elapsed time in the response.
    Clock::time_point start = Clock::now();
    bool catalog_loaded = false;
    std::size_t catalog_relations = 0;
    std::string answer;
    std::optional<std::string> proposal;
    bool validated = false;
    std::optional<std::string> validation_error;
};

// Limits that differ between the roads. checks counts database checks, not repairs, so 3 checks
// allow at most 2 repairs. proposal_limit bounds the SQL worth repairing and size_limit bounds
// repair prompt plus history, both in bytes.
struct RepairRules {
    std::size_t checks;
    std::size_t proposal_limit;
    std::size_t size_limit;
    bool repeat_guard;
};

// Bytes of the messages before the current one: sizes 100, 50 and 30 give 150. Writing k + 1 <
// size() rather than k < size() - 1 keeps an empty list from wrapping around.
std::size_t history_size(const ChatRequest& request) {
    std::size_t total = 0;
    for (std::size_t k = 0; k + 1 < request.messages.size(); ++k) total += request.messages[k].content.size();
    return total;
}

// A context that cannot be built counts as not fitting. Exactly 12,000 bytes still fits.
bool schema_context_fits(const ChatRequest& request) {
    auto context = build_schema_context(request.tables, request.foreign_keys, request.search_path, request.connection_id);
    return context && compact_json(*context).size() <= schema_context_fit_bytes;
}

// A key is kept only if both its own table and the referenced one are listed, so the context never
// shows a key leading to a table outside it.
std::vector<model::ForeignKeyInfo> foreign_keys_between(const std::vector<model::TableInfo>& relations,
                                                        const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    auto listed = [&](const std::string& schema, const std::string& name) {
        return std::ranges::any_of(relations, [&](const model::TableInfo& t) { return t.schema == schema && t.name == name; });
    };
    std::vector<model::ForeignKeyInfo> out;
    for (const auto& key : foreign_keys) {
        if (listed(key.schema, key.table) && listed(key.referenced_schema, key.referenced_table)) out.push_back(key);
    }
    return out;
}

// An answer turn: the turn, then the answer must read as a complete explanation.
asio::awaitable<std::expected<void, std::string>> answer_turn(const ChatRun& run, RunState& state, std::string prompt,
                                                              TurnKind kind) {
    // state.answer is replaced only once the new text has passed the check; after a failed turn it
    // still holds the previous answer.
    auto answer = co_await run_model_turn(run, std::move(prompt), state.start, kind);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto explained = query_builder::check_explanation(*answer);
    if (!explained) co_return std::unexpected(std::move(explained.error()));
    state.answer = std::move(*explained);
    co_return std::expected<void, std::string>{};
}

// Alternates a database check with a repair turn until the SQL passes, the proposal disappears or
// a limit is met. SQL that still fails is not an error here: the function succeeds, leaving
// validated false and validation_error set for the response. An error is returned only when a turn
// or a checkpoint fails, and it ends the chat. The caller must have made sure that run.console is
// set; a connection id is needed too.
asio::awaitable<std::expected<void, std::string>> validate_and_repair(const ChatRun& run, RunState& state,
                                                                      const std::string& first_part, RepairRules rules) {
    std::set<std::pair<std::string, std::string>> repaired;
    const std::size_t history = history_size(run.request);
    for (std::size_t checks = 0; state.proposal && checks < rules.checks;) {
        announce_phase(run, ChatPhase::validate, state.answer);
        const std::string connection_id = *run.request.connection_id;
        const database::ConsoleSession console = *run.console;
        const std::vector<std::string> search_path = run.request.search_path;
        const std::string sql = *state.proposal;
        auto checked = co_await database::check_generated_sql(connection_id, console, search_path, sql);
        ++checks;
        // Comes before the result is used, so a chat that is over does not record a verdict or
        // start a repair.
        if (auto point = chat_checkpoint(run, state.start); !point) co_return std::unexpected(std::move(point.error()));
        if (checked) {
            state.validated = true;
            state.validation_error.reset();
            break;
        }
        const auto& error = checked.error();
        state.validation_error = short_sql_error(error);
        // No repair follows the last permitted check, since its SQL could not be checked again.
        // With 3 checks the order is check, repair, check, repair, check. Overlong SQL keeps its
        // error and is returned unrepaired.
        if (checks == rules.checks || sql.size() > rules.proposal_limit) break;
        // insert reports false when this SQL already failed with this same short error. The model
        // is then going in circles, and another turn would repeat the same prompt.
        if (rules.repeat_guard && !repaired.insert({sql, *state.validation_error}).second) break;
        // Built from first_part each time rather than from the previous repair prompt, so prompts
        // do not grow with each round.
        auto prompt = repair_text(first_part, sql, render_sql_diagnostic(sql, error));
        if (prompt.size() + history > rules.size_limit) break;

        announce_phase(run, ChatPhase::repair, "");
        auto repaired_answer = co_await answer_turn(run, state, std::move(prompt), TurnKind::repair);
        if (!repaired_answer) co_return repaired_answer;
        if (auto point = chat_checkpoint(run, state.start); !point) co_return std::unexpected(std::move(point.error()));
        state.proposal = extract_sql_block(state.answer);
        // The loop ends when the repaired answer has no SQL block. The old error is dropped only
        // if classify_statement finds nothing in the text either; otherwise it stays for the
        // response, although there is no proposal.
        if (!state.proposal && !classify_statement(state.answer)) state.validation_error.reset();
    }
    co_return std::expected<void, std::string>{};
}

// Moves the answer, proposal and error out of state, so it must be the last use of them.
ChatResponse response_of(const ChatRun& run, RunState& state) {
    ChatResponse response;
    response.text = std::move(state.answer);
    response.sql = std::move(state.proposal);
    response.validated = state.validated;
    response.validation_error = std::move(state.validation_error);
    const auto passed = Clock::now() - state.start;
    response.elapsed_ms = passed.count() > 0
                              ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(passed).count())
                              : 0;
    // These are the tables left after narrowing, while catalog_table_count below is the size of
    // the whole catalogue.
    response.context_tables = run.request.tables;
    response.schema_inspected = state.catalog_loaded;
    if (state.catalog_loaded) response.catalog_table_count = state.catalog_relations;
    return response;
}

// The schema phase of both roads: the console's whole catalogue, counted in
// the run's state; the request takes its search path where it named none.
asio::awaitable<std::expected<model::SchemaInfo, AppError>> load_catalog(ChatRun& run, RunState& state) {
    announce_phase(run, ChatPhase::schema, "");
    std::optional<catalog::CatalogLoadRequest> full = catalog::CatalogLoadRequest(catalog::FullLoad{});
    const database::ConsoleSession console = *run.console;
    auto catalog = co_await catalog::load_session_catalog(full, console);
    if (!catalog) co_return catalog;
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    state.catalog_loaded = true;
    state.catalog_relations = catalog->tables.size();
    // The database check later reads the search path from the request, so it is filled in here. A
    // path the request already names is kept.
    if (run.request.search_path.empty()) run.request.search_path = catalog->search_path;
    co_return catalog;
}

// Leaves the choice of tables to rank_catalog_relations, with no model turn spent on it. The
// rendered notes serve as the answer prompt and again as the base of a repair prompt. Without a
// console the chat can still answer, but SQL in that answer is returned unvalidated.
asio::awaitable<Outcome> external_road(ChatRun& run) {
    RunState state;
    if (auto limits = check_chat_limits(run.request); !limits) co_return ended(std::move(limits.error()));
    state.start = Clock::now();
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    auto& request = run.request;
    std::vector<std::string> omitted;
    if (!run.console) {
        // Tables without a console have no catalogue to be matched against, so the request is
        // refused instead of being answered from them.
        if (!request.tables.empty()) co_return ended(needs_data_source);
    } else {
        auto catalog = co_await load_catalog(run, state);
        if (!catalog) co_return std::unexpected(std::move(catalog.error()));
        auto selection = rank_catalog_relations(request, catalog->tables, catalog->foreign_keys);
        request.tables = std::move(selection.tables);
        request.foreign_keys = std::move(selection.foreign_keys);
        // Relations the ranking left out are passed on to the context notes rather than dropped
        // silently.
        omitted = std::move(selection.omitted_relations);
    }
    auto prompt = render_context_notes(request, state.catalog_loaded, state.catalog_relations, omitted);
    if (!prompt) co_return ended(std::move(prompt.error()));
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));

    announce_phase(run, ChatPhase::generate, "");
    if (auto answered = co_await answer_turn(run, state, *prompt, TurnKind::answer_with_history); !answered) {
        co_return ended(std::move(answered.error()));
    }
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    state.proposal = extract_sql_block(state.answer);
    if (run.console && state.proposal) {
        auto checked = co_await validate_and_repair(run, state, *prompt, RepairRules{2, 16'000, 160'000, false});
        if (!checked) co_return ended(std::move(checked.error()));
    }
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    co_return response_of(run, state);
}

// Discovery: the model picks ids chunk by chunk; at most 24 distinct ids in all.
asio::awaitable<std::expected<void, std::string>> discover(const ChatRun& run, RunState& state, ChatRequest& request,
                                                           const std::vector<model::TableInfo>& relations,
                                                           const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    announce_phase(run, ChatPhase::discover, "");
    auto chunks = query_builder::build_catalog_chunks(relations, foreign_keys);
    // The set removes repeats across chunks and puts the ids in order: answers of 5, 2 and then 2,
    // 9 leave 2, 5, 9.
    std::set<std::uint64_t> selected;
    if (chunks) {
        for (const auto& chunk : *chunks) {
            auto answer = co_await run_model_turn(run, discovery_object(request, chunk), state.start, TurnKind::discover);
            if (!answer) co_return std::unexpected(std::move(answer.error()));
            if (auto point = chat_checkpoint(run, state.start); !point) co_return point;
            // Ids are positions in relations, so the parser is given its size; the indexing below
            // depends on ids staying under it.
            auto ids = query_builder::parse_table_selection(*answer, relations.size());
            if (!ids) co_return std::unexpected(std::move(ids.error()));
            selected.insert(ids->begin(), ids->end());
            // Tested after each chunk, so reaching a 25th distinct id ends the chat without paying
            // for the remaining turns.
            if (selected.size() > local_max_selected) co_return std::unexpected(std::string(too_many_tables));
        }
    }
    // Until here the request still held the whole catalogue. The relations argument must not be
    // request.tables itself, or this would empty the list that the next line reads.
    request.tables.clear();
    for (auto id : selected) request.tables.push_back(relations[id]);
    request.foreign_keys = foreign_keys_between(request.tables, foreign_keys);
    co_return std::expected<void, std::string>{};
}

// Brings back tables from earlier in the conversation, so that a follow-up question can still
// refer to them. Each is tried in turn and kept only if the context still fits; one that is too
// large is undone, and a smaller one after it may still get in.
void add_previous_relations(ChatRequest& request, const std::vector<model::TableInfo>& relations,
                            const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    // If the selection alone is already too large, it is dropped entirely and the inspection
    // starts with no tables chosen.
    if (!schema_context_fits(request)) {
        request.tables.clear();
        request.foreign_keys.clear();
        return;
    }
    const bool answered_before = std::ranges::any_of(request.messages, [](const ChatMessage& m) { return m.role == ChatRole::assistant; });
    if (!answered_before) return;
    // Only a conversation that already has an assistant message gets this far. A previous relation
    // that is no longer in the catalogue is skipped.
    for (const auto& previous : request.previous_relations) {
        const bool present = std::ranges::any_of(request.tables, [&](const model::TableInfo& t) {
            return t.schema == previous.schema && t.name == previous.name;
        });
        if (present) continue;
        auto found = std::ranges::find_if(relations, [&](const model::TableInfo& t) {
            return t.schema == previous.schema && t.name == previous.name;
        });
        if (found == relations.end()) continue;
        // Saved because the foreign keys are recomputed for the longer table list and must be
        // restored if the table is taken out again.
        auto kept_keys = request.foreign_keys;
        request.tables.push_back(*found);
        request.foreign_keys = foreign_keys_between(request.tables, foreign_keys);
        if (!schema_context_fits(request)) {
            request.tables.pop_back();
            request.foreign_keys = std::move(kept_keys);
        }
    }
}

asio::awaitable<Outcome> local_road(ChatRun& run) {
    RunState state;
    if (auto limits = check_chat_limits(run.request); !limits) co_return ended(std::move(limits.error()));
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    auto& request = run.request;
    // Set only after a schema inspection has succeeded; it selects the kind of answer turn and
    // whether the SQL is reviewed.
    bool inspected = false;
    std::optional<std::string> clarification;
    if (!run.console) {
        if (!request.tables.empty()) co_return ended(needs_data_source);
    } else {
        auto catalog = co_await load_catalog(run, state);
        if (!catalog) co_return std::unexpected(std::move(catalog.error()));
        request.tables = catalog->tables;
        request.foreign_keys = catalog->foreign_keys;
        // Discovery costs a model turn per chunk, so it runs only when the whole catalogue does
        // not fit the context.
        if (!schema_context_fits(request)) {
            auto discovered = co_await discover(run, state, request, catalog->tables, catalog->foreign_keys);
            if (!discovered) co_return ended(std::move(discovered.error()));
        }
        add_previous_relations(request, catalog->tables, catalog->foreign_keys);

        announce_phase(run, ChatPhase::inspect, "");
        const InspectionTurns turns{&run, state.start};
        auto outcome = co_await run_schema_inspection(turns, request, catalog->tables, catalog->foreign_keys);
        if (!outcome) co_return ended(std::move(outcome.error()));
        // An inspection may yield text for a clarification; it is handed to the answer prompt
        // instead of ending the chat here.
        clarification = std::move(*outcome);
        inspected = true;
    }

    // Checked a second time because the steps above have rewritten the request's tables and
    // foreign keys.
    if (auto limits = check_chat_limits(request); !limits) co_return ended(std::move(limits.error()));
    const std::string prompt = local_answer_text(request, state.catalog_loaded, state.catalog_relations, clarification);
    // Prompt and history share the 48,000 bytes: a prompt of 40,000 with 8,000 of history passes,
    // and one byte more is refused.
    if (prompt.size() + history_size(request) > local_prompt_bytes) co_return ended(local_context_too_large);
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));

    announce_phase(run, ChatPhase::generate, "");
    const auto kind = inspected ? TurnKind::answer : TurnKind::answer_with_history;
    if (auto answered = co_await answer_turn(run, state, prompt, kind); !answered) co_return ended(std::move(answered.error()));
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    state.proposal = extract_sql_block(state.answer);

    // The review prompt contains the first prompt and the proposal, so both sizes are checked
    // before the turn. Oversized SQL ends the chat here rather than going on without a review.
    if (inspected && state.proposal) {
        auto review_prompt = review_text(prompt, *state.proposal);
        if (state.proposal->size() > review_max_proposal || review_prompt.size() + history_size(request) > local_prompt_bytes) {
            co_return ended(review_too_large);
        }
        if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
        announce_phase(run, ChatPhase::review, state.answer);
        auto review = co_await run_model_turn(run, std::move(review_prompt), state.start, TurnKind::review);
        if (!review) co_return ended(std::move(review.error()));
        auto reviewed = query_builder::check_explanation(*review);
        if (!reviewed) co_return ended(std::move(reviewed.error()));
        if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
        auto reviewed_sql = extract_sql_block(*reviewed);
        // A review without an SQL block is accepted only if it is a clarification question and
        // contains no recognisable statement. Anything else would leave it unclear which SQL was
        // meant.
        if (!reviewed_sql && (classify_statement(*reviewed) || !is_clarification_question(*reviewed))) {
            co_return ended(review_conflicting);
        }
        state.answer = std::move(*reviewed);
        // After a clarification question the proposal becomes empty, so the database check below
        // is skipped.
        state.proposal = std::move(reviewed_sql);
    }
    if (run.console && state.proposal) {
        // Repairs start from the original prompt, not the review prompt. The limits match the
        // review's 8,000 and 48,000 bytes, and the repeat guard is on.
        auto checked = co_await validate_and_repair(run, state, prompt, RepairRules{3, 8'000, 48'000, true});
        if (!checked) co_return ended(std::move(checked.error()));
    }
    if (auto point = chat_checkpoint(run, state.start); !point) co_return ended(std::move(point.error()));
    co_return response_of(run, state);
}

}  // namespace

// The run is taken by value and stays in this coroutine's frame until the road ends, so the roads
// may hold a reference to it across awaits and rewrite its request.
asio::awaitable<Outcome> run_chat_pipeline(ChatRun run) {
    if (is_external(run.provider)) co_return co_await external_road(run);
    co_return co_await local_road(run);
}

}  // namespace sorvel::ai
