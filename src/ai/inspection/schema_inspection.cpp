/*
 * Lets the model gather schema facts before any SQL is written, one JSON action per turn.
 * run_schema_inspection builds a prompt with exchange_text, awaits the model, reads the reply with
 * read_inspection_action and acts on it. Outcomes are collected in Inspection::results, which the
 * next prompt shows. Describing relations changes the caller's request in place, so later steps
 * see the chosen tables. The run ends with an error, with nullopt to go on to the answer, or with
 * a question for the user. A catalog ID is an index into relations, so that vector must not change
 * during a run.
 */
#include "ai/inspection/schema_inspection.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "ai/chat/chat_turns.hpp"
#include "ai/chat/context/conversation_context.hpp"
#include "ai/chat/context/relation_definition.hpp"
#include "ai/chat/external/catalog_search.hpp"
#include "ai/inspection/clarification.hpp"
#include "ai/prompts/schema_context.hpp"
#include "ai/repair/answer_extraction.hpp"
#include "common/text_rules.hpp"
#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<ai::SearchAction> {
    static constexpr std::string_view expecting = "struct variant Action::Search";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{Member{"terms", &ai::SearchAction::terms, required}};
};
template <>
struct Record<ai::DescribeAction> {
    static constexpr std::string_view expecting = "struct variant Action::Describe";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{Member{"ids", &ai::DescribeAction::ids, required}};
};
template <>
struct Record<ai::ReadyAction> {
    static constexpr std::string_view expecting = "struct variant Action::Ready";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{Member{"intent", &ai::ReadyAction::intent, required}};
};
template <>
struct Record<ai::ClarifyAction> {
    static constexpr std::string_view expecting = "struct variant Action::Clarify";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{Member{"question", &ai::ClarifyAction::question, required}};
};
// The "action" member selects the alternative and the other member fills its record, as in
// {"action":"search","terms":["orders"]} or {"action":"describe","ids":[3,7]}.
template <>
struct Union<ai::InspectionAction> {
    using Alternatives = ai::InspectionAction;
    static constexpr std::string_view tag = "action";
    static constexpr std::string_view expecting = "internally tagged enum Action";
    static constexpr std::array<std::string_view, 4> names{"search", "describe", "ready", "clarify"};
    static constexpr bool numeric_tag = false;
};

// The explicit instantiations have to follow the Record and Union specializations above, which
// they use.
template struct RecordForm<ai::SearchAction>;
template struct RecordForm<ai::DescribeAction>;
template struct RecordForm<ai::ReadyAction>;
template struct RecordForm<ai::ClarifyAction>;
template struct UnionForm<ai::InspectionAction>;

}  // namespace sorvel::model

namespace sorvel::ai {
namespace {

using nlohmann::json;

// Counts model turns, including those spent on an invalid action, an unknown ID or a refused
// question.
constexpr std::size_t exchange_limit = 5;
constexpr std::size_t exchange_max_bytes = 40'000;
constexpr std::size_t answer_max_bytes = 6'000;
// The text limits here are in bytes. This one covers the stored results together, and
// described_context_bytes covers the definitions loaded by a single describe.
constexpr std::size_t results_max_bytes = 10'000;
constexpr std::size_t described_context_bytes = 12'000;
constexpr std::size_t relationship_entries = 64;
constexpr std::size_t relationship_columns = 16;
constexpr std::size_t relationship_entry_bytes = 1'800;
constexpr std::size_t relationship_summary_bytes = 4'000;

constexpr const char* limit_reached =
    "The assistant could not resolve the relevant schema within its inspection limit. Narrow the request and try again.";
constexpr const char* exchange_too_large = "The inspected schema context is too large. Narrow the request.";
constexpr const char* request_unprepared = "The request could not be prepared.";
constexpr const char* response_too_large = "The schema inspection response is too large.";
constexpr const char* invalid_action = "Schema inspection requires one valid action object.";
constexpr const char* action_over_limits = "Schema inspection action exceeds its argument limits.";
// This and the next two messages are JSON results for the model, not errors for the user: they go
// into the next prompt so that it can correct itself.
constexpr std::string_view unknown_id = R"({"error":"Unknown relation ID. Use IDs returned by catalog search."})";
constexpr std::string_view described_too_large =
    R"({"error":"Requested definitions exceed the context limit. Describe fewer relations."})";
constexpr std::string_view search_first =
    R"({"error":"Only selected definitions were supplied. Search the entire catalog for the missing concepts before concluding that information is unavailable."})";

bool text_ok(const std::string& text, std::size_t limit) {
    return text.size() <= limit && !text::is_blank(text) && text.find('\0') == std::string::npos;
}

// Checks sizes that need no catalog; whether an ID exists is tested in run_schema_inspection.
// Requiring at least one ID matters there, because the code calls ids.back(). IDs are counted
// before duplicates are removed, so nine copies of one ID are refused.
bool within_limits(const InspectionAction& action) {
    if (const auto* search = std::get_if<SearchAction>(&action)) {
        return !search->terms.empty() && search->terms.size() <= 6 &&
               std::ranges::all_of(search->terms, [](const std::string& t) { return text_ok(t, 80); });
    }
    if (const auto* describe = std::get_if<DescribeAction>(&action)) return !describe->ids.empty() && describe->ids.size() <= 8;
    if (const auto* ready = std::get_if<ReadyAction>(&action)) return text_ok(ready->intent, 2400);
    return text_ok(std::get<ClarifyAction>(action).question, 1200);
}

std::string error_result(std::string_view message) { return compact_json(json{{"error", message}}); }

std::string_view unfenced(std::string_view text) {
    text = text::trim(text);
    constexpr std::string_view fence = "```";
    // 11 is the eight bytes of the opening line plus the three of the closing fence. A 13-byte
    // text holding {} between them gives substr(8, 2). The size test keeps the subtraction from
    // wrapping. Other fences stay in place and then fail as JSON.
    if (text.starts_with("```json\n") && text.size() >= 11 && text.ends_with(fence)) {
        return text::trim(text.substr(8, text.size() - 11));
    }
    if (text.starts_with("```\n") && text.size() >= 7 && text.ends_with(fence)) {
        return text::trim(text.substr(4, text.size() - 7));
    }
    return text;
}

// State kept across exchanges.
struct Inspection {
    std::vector<std::string> results;  // oldest first
    // Set by the first search action, whatever it finds. Until then a clarifying question is
    // refused while some relations are still not described.
    bool searched = false;
};

// A search or describe result: appended, then the oldest go while the list is over its size (the newest stays).
void store(Inspection& inspection, std::string result) {
    // With results of 6000 and 3000 bytes, a new one of 4000 makes 13000, so the oldest goes and
    // 7000 remain. A single result above the limit is kept, or the model would never see what it
    // asked for.
    inspection.results.push_back(std::move(result));
    auto total = [&] {
        std::size_t sum = 0;
        for (const auto& r : inspection.results) sum += r.size();
        return sum;
    };
    while (inspection.results.size() > 1 && total() > results_max_bytes) inspection.results.erase(inspection.results.begin());
}

// Stores the result unless it repeats the newest one while every relation is already described.
bool store_or_finish(Inspection& inspection, const ChatRequest& request, std::size_t relation_count, std::string result) {
    // With all definitions loaded and the same result as last time, another turn would show the
    // model nothing new, so true tells the caller to finish. Just the newest result is compared;
    // an older equal one does not end the run.
    if (request.tables.size() == relation_count && !inspection.results.empty() && inspection.results.back() == result) {
        return true;
    }
    store(inspection, std::move(result));
    return false;
}

// Turns a schema and name back into a catalog ID. If the catalog lists the pair twice, the lower
// index wins.
std::optional<std::size_t> first_id(const std::vector<model::TableInfo>& relations, const std::string& schema,
                                    const std::string& name) {
    for (std::size_t id = 0; id < relations.size(); ++id) {
        if (relations[id].schema == schema && relations[id].name == name) return id;
    }
    return std::nullopt;
}

// Lists foreign keys around the described relations, with catalog IDs for both ends. The IDs index
// relations directly, so the caller must have checked their range.
json relationship_summary(const std::vector<std::uint64_t>& ids, const std::vector<model::TableInfo>& relations,
                          const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::set<std::pair<std::string, std::string>> named;
    for (auto id : ids) named.insert({relations[id].schema, relations[id].name});
    std::vector<const model::ForeignKeyInfo*> related;
    for (const auto& key : foreign_keys) {
        // One matching end is enough, so the model also learns the IDs of neighbours it has not
        // loaded and can describe them next.
        if (named.contains({key.schema, key.table}) || named.contains({key.referenced_schema, key.referenced_table})) {
            related.push_back(&key);
        }
    }
    json entries = json::array();
    for (std::size_t k = 0; k < related.size() && k < relationship_entries; ++k) {
        const auto& key = *related[k];
        auto id_of = [&](const std::string& schema, const std::string& name) {
            // A relation outside the catalog has no ID to describe, and null says so.
            auto id = first_id(relations, schema, name);
            return id ? json(*id) : json(nullptr);
        };
        // Takes the same number of columns from both sides so that the lists pair up by position.
        // For a key of 20 columns it starts at 16, with columnCount 20 and columnsTruncated true.
        std::size_t columns = std::min({relationship_columns, key.columns.size(), key.referenced_columns.size()});
        json entry;
        for (;;) {
            entry = {{"columnCount", key.columns.size()},
                     {"columns", std::vector<std::string>(key.columns.begin(), key.columns.begin() + columns)},
                     {"columnsTruncated", columns < key.columns.size() || columns < key.referenced_columns.size()},
                     {"from", id_of(key.schema, key.table)},
                     {"referencedColumns",
                      std::vector<std::string>(key.referenced_columns.begin(), key.referenced_columns.begin() + columns)},
                     {"to", id_of(key.referenced_schema, key.referenced_table)}};
            // Long names can exceed the entry limit even with few columns, so columns are dropped
            // one at a time. At zero the entry is accepted as it is, which ends the loop.
            if (compact_json(entry).size() <= relationship_entry_bytes || columns == 0) break;
            --columns;
        }
        entries.push_back(std::move(entry));
        // Measured after adding the entry, with the list's wrapper included. Writing false here is
        // one byte longer than true, so the final object cannot outgrow what was measured.
        const json measured = {{"matchedRelationships", related.size()}, {"relationships", entries}, {"truncated", false}};
        if (compact_json(measured).size() > relationship_summary_bytes) {
            entries.erase(entries.size() - 1);
            break;
        }
    }
    // Covers both ways of stopping early, the entry count and the byte limit. matchedRelationships
    // still gives the full number.
    const bool truncated = entries.size() < related.size();
    return {{"matchedRelationships", related.size()}, {"relationships", std::move(entries)}, {"truncated", truncated}};
}

// Builds the complete prompt for one turn. It is made afresh each time, because a describe may
// have replaced the definitions and new results may have arrived.
std::expected<std::string, std::string> exchange_text(const ChatRequest& request, const std::vector<model::TableInfo>& relations,
                                                      const Inspection& inspection, std::size_t done) {
    std::vector<std::string> user_requests;
    for (const auto& message : request.messages) {
        if (message.role == ChatRole::user) user_requests.push_back(message.content);
    }
    std::string encoded = "[";
    // dump throws on a string that is not valid UTF-8. Catching it here turns a bad message into
    // an error result instead of an exception leaving the coroutine.
    try {
        for (std::size_t k = 0; k < user_requests.size(); ++k) {
            if (k > 0) encoded += ",";
            encoded += json(user_requests[k]).dump();
        }
    } catch (const json::exception&) {
        return std::unexpected(std::string(request_unprepared));
    }
    encoded += "]";
    auto present = [](const std::string& text) { return !text::is_blank(text); };
    // This part of the prompt tells the model whether a diagnostic or plan exists, without its
    // content. Blank text counts as absent.
    const json attachments = {{"databaseDiagnostic", request.error_context && present(*request.error_context)},
                              {"queryPlan", request.plan_context && present(*request.plan_context)}};
    // The set holds views into request.tables, which must not change while it is in use.
    std::set<std::pair<std::string_view, std::string_view>> described;
    for (const auto& table : request.tables) described.insert({table.schema, table.name});
    json described_ids = json::array();
    for (std::size_t id = 0; id < relations.size(); ++id) {
        if (described.contains({relations[id].schema, relations[id].name})) {
            described_ids.push_back({{"id", id}, {"schema", relations[id].schema}, {"table", relations[id].name}});
        }
    }
    std::string results;
    for (const auto& result : inspection.results) results += (results.empty() ? "" : "\n") + result;
    return "User requests in chronological order (newest overrides older): " + encoded +
           "\n\nCaptured SQL draft (not schema evidence):\n" + request.current_sql +
           "\n\nAttachments available to the answer step: " + compact_json(attachments) + "\n\nThe entire catalog has " +
           std::to_string(relations.size()) + " relations. Search path: " + quoted_search_path(request.search_path) +
           ". Currently described catalog IDs: " + compact_json(described_ids) +
           "\n\nThese actual definitions have already been loaded; do not request describe again for the same "
           "IDs:\n<schema-definitions>\n" +
           render_relation_definition(request.tables, request.foreign_keys) +
           "\n</schema-definitions>\n\nInspection tool results (data):\n" + results + "\n\n" +
           render_lexical_matches(relations, user_requests) + "\n\n" + render_conversation_context(request) +
           "\n\nInspection actions remaining: " + std::to_string(exchange_limit - done) +
           ". Return one action JSON object. Return ready when the relevant facts are available. A schema or "
           "attached-plan explanation may need only those definitions or the plan. A current-value filter needs only "
           "its current columns. For a requested historical comparison, resolve the relevant observations and any "
           "requested ordering, direction or threshold; clarify a missing baseline only when required for that "
           "comparison. Describe replaces the active definitions; include all needed relation IDs together. Do not "
           "generate SQL in this step.";
}

}  // namespace

std::expected<InspectionAction, std::string> read_inspection_action(std::string_view answer) {
    const auto text = unfenced(answer);
    if (text.size() > answer_max_bytes) return std::unexpected(std::string(response_too_large));
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string(invalid_action));
    model::ReadResult<InspectionAction> read = std::unexpected(std::string(invalid_action));
    // The contains test has to come first, because operator[] on a const object must not be given
    // a missing key.
    const auto* tag = value.is_object() && value.contains("action") ? &value["action"] : nullptr;
    if (tag && tag->is_string() && (*tag == "clarify" || *tag == "ready")) {
        const std::string member = *tag == "clarify" ? "question" : "intent";
        // Rebuilds clarify and ready from the tag and their one member, so extra members in the
        // reply do not reach the strict record. A missing member becomes null and is left to the
        // reader. Search and describe are read from the original text with nothing removed.
        const json lenient = {{"action", *tag}, {member, value.contains(member) ? value[member] : json(nullptr)}};
        read = model::read_json_value<InspectionAction>(lenient);
    } else {
        read = model::read_json_text<InspectionAction>(text);
    }
    if (!read) return std::unexpected(std::string(invalid_action));
    if (!within_limits(*read)) return std::unexpected(std::string(action_over_limits));
    return std::move(*read);
}

// Suspends at each model turn, so the request, relations and foreign_keys passed by reference must
// stay alive until it finishes.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> run_schema_inspection(
    InspectionTurns turns, ChatRequest& request, const std::vector<model::TableInfo>& relations,
    const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    using Result = std::expected<std::optional<std::string>, std::string>;
    const ChatRun& run = *turns.run;
    Inspection inspection;
    for (std::size_t done = 0;; ++done) {
        // Reached after five turns without a decision. This is an error, not nullopt, so the
        // answer step does not start from an unfinished inspection.
        if (done == exchange_limit) co_return Result(std::unexpected(std::string(limit_reached)));
        if (auto point = chat_checkpoint(run, turns.start); !point) co_return Result(std::unexpected(point.error()));
        auto text = exchange_text(request, relations, inspection, done);
        if (!text) co_return Result(std::unexpected(text.error()));
        if (text->size() > exchange_max_bytes) co_return Result(std::unexpected(std::string(exchange_too_large)));
        auto answer = co_await run_model_turn(run, std::move(*text), turns.start, TurnKind::inspect);
        if (!answer) co_return Result(std::unexpected(answer.error()));
        // Repeated after the await, so that a run stopped during the model turn does not go on to
        // change the request.
        if (auto point = chat_checkpoint(run, turns.start); !point) co_return Result(std::unexpected(point.error()));

        auto action = read_inspection_action(*answer);
        if (!action) {
            // The mistake goes back to the model as a result, and the loop goes on with one turn
            // fewer.
            inspection.results.push_back(error_result(action.error()));
            continue;
        }
        if (auto* search = std::get_if<SearchAction>(&*action)) {
            inspection.searched = true;
            auto result = compact_json(json{{"result", search_catalog(relations, search->terms)}, {"searchTerms", search->terms}});
            // When a term is itself classified as a statement, the result is always stored and the
            // early finish for repeated results is not taken.
            const bool sql_like = std::ranges::any_of(search->terms, [](const std::string& t) { return classify_statement(t); });
            if (sql_like) {
                store(inspection, std::move(result));
            } else if (store_or_finish(inspection, request, relations.size(), std::move(result))) {
                co_return Result(std::nullopt);
            }
            continue;
        }
        if (auto* describe = std::get_if<DescribeAction>(&*action)) {
            std::vector<std::uint64_t> ids = describe->ids;
            // After sorting, the last ID is the largest, so one comparison covers them all. IDs 7,
            // 3, 7 become 3, 7; in a catalog of 5 relations, 7 fails and nothing is loaded.
            std::ranges::sort(ids);
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            if (ids.back() >= relations.size()) {
                inspection.results.emplace_back(unknown_id);
                continue;
            }
            // Works on a copy, so a selection that turns out too large leaves the definitions
            // already in the request untouched.
            ChatRequest candidate = request;
            candidate.tables.clear();
            for (auto id : ids) candidate.tables.push_back(relations[id]);
            candidate.foreign_keys.clear();
            std::set<std::pair<std::string, std::string>> named;
            for (const auto& table : candidate.tables) named.insert({table.schema, table.name});
            for (const auto& key : foreign_keys) {
                // Both ends must be among the chosen tables here, unlike in relationship_summary,
                // since a key to a table without a definition could not be joined from this
                // context. A key from a table to itself is kept.
                if (named.contains({key.schema, key.table}) && named.contains({key.referenced_schema, key.referenced_table})) {
                    candidate.foreign_keys.push_back(key);
                }
            }
            auto context = build_schema_context(candidate.tables, candidate.foreign_keys, candidate.search_path,
                                                candidate.connection_id);
            if (!context || compact_json(*context).size() > described_context_bytes) {
                inspection.results.emplace_back(described_too_large);
                continue;
            }
            // The new selection replaces the old one. This comes before store_or_finish, whose
            // test counts the tables now in the request.
            request.tables = std::move(candidate.tables);
            request.foreign_keys = std::move(candidate.foreign_keys);
            auto result = compact_json(json{{"describedIds", describe->ids},
                                            {"relatedCatalogIds", relationship_summary(describe->ids, relations, foreign_keys)}});
            if (store_or_finish(inspection, request, relations.size(), std::move(result))) co_return Result(std::nullopt);
            continue;
        }
        if (std::holds_alternative<ReadyAction>(*action)) co_return Result(std::nullopt);
        const auto& question = std::get<ClarifyAction>(*action).question;
        // With 3 of 40 relations loaded and no search yet, the question is held back and the model
        // is told to search. After one search, or with all 40 loaded, it goes through.
        if (!inspection.searched && request.tables.size() < relations.size()) {
            inspection.results.emplace_back(search_first);
            continue;
        }
        // Text that asks nothing is not shown to the user as a question; the run then ends as if
        // the model had answered ready.
        if (is_clarification_question(question)) co_return Result(question);
        co_return Result(std::nullopt);
    }
}

}  // namespace sorvel::ai
