/*
 * Answers one request with one or more turns of a local model. When discovery applies, the model
 * first picks table ids chunk by chunk and the request is narrowed to them. The user text is built
 * afterwards, so the prompt's limits apply to the narrowed tables and not to the whole catalog.
 * The first error ends the task and its sentence is passed on.
 */
#include "query_builder/local_query_task.hpp"

#include <set>
#include <utility>

#include "query_builder/local_prompt.hpp"
#include "query_builder/model_answers.hpp"
#include "query_builder/table_discovery.hpp"

namespace sorvel::query_builder {
namespace {

// Narrows the request's tables to those the model picks, chunk by chunk.
std::expected<void, std::string> discover_tables(QueryRequest& request, const LocalTextTurn& turn) {
    auto chunks = build_catalog_chunks(request.tables, request.foreign_keys);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    std::set<std::uint64_t> selected;
    for (const auto& chunk : *chunks) {
        const std::string user = discovery_user_text(request.prompt, request.search_path, request.current_sql, chunk);
        auto answer = turn(table_discovery_system_text, user);
        if (!answer) return std::unexpected(std::move(answer.error()));
        // Ids are bounded by the count of all tables, not of the chunk's, so the tables stay whole
        // until the last chunk is answered.
        auto ids = parse_table_selection(*answer, request.tables.size());
        if (!ids) return std::unexpected(std::move(ids.error()));
        selected.insert(ids->begin(), ids->end());
        // The limit holds for the union as well: chunks giving 15 and 10 different ids make 25 and
        // end the discovery, while a repeated id counts once.
        if (selected.size() > max_selected_ids) return std::unexpected(std::string(too_many_tables_selected));
    }
    keep_selected_tables(selected, request.tables, request.foreign_keys);
    return {};
}

}  // namespace

std::expected<LocalQueryAnswer, std::string> run_local_query_task(QueryRequest request, const LocalTextTurn& turn,
                                                                  const CancelSignal& cancel) {
    if (request.automatic && !request.tables.empty()) {
        if (auto found = discover_tables(request, turn); !found) return std::unexpected(std::move(found.error()));
    }
    auto user = build_local_user_prompt(request);
    if (!user) return std::unexpected(std::move(user.error()));
    auto answer = turn(local_system_text(request.mode), *user);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto text = request.mode == QueryMode::explain ? check_explanation(*answer) : extract_sql_preview(*answer);
    if (!text) return std::unexpected(std::move(text.error()));
    // A signal raised during the last turn discards even a finished answer.
    if (cancel.raised()) return std::unexpected(std::string(operation_canceled));
    return LocalQueryAnswer{std::move(*text), std::move(request.tables)};
}

}  // namespace sorvel::query_builder
