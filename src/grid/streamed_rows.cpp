/*
 * Builds a request's statement results from two feeds: rows pushed in one at a time, and the
 * statement ends handed to finish(). row() notices a new statement by its changed pointer and
 * closes the one before, which leaves one entry in streamed_ per statement that sent rows.
 * finish() closes the last one, then pairs ends with entries by position, so both must come in the
 * same order.
 */
#include "grid/streamed_rows.hpp"

namespace sorvel::grid {

void StreamedRows::row(const void* statement, std::span<const std::string> column_names,
                       std::span<const CellView> cells) {
    // A null current_ means no statement is open, so the first row closes nothing. The pointer is
    // only compared, never dereferenced.
    if (statement != current_) {
        if (current_) end_statement();
        current_ = statement;
        collector_.row_description(column_names);
    }
    collector_.data_row(cells);
}

void StreamedRows::end_statement() {
    const std::uint64_t rows = collector_.rows_seen();
    streamed_.push_back({collector_.command_complete(0, ""), rows});
}

QueryResult StreamedRows::finish(std::span<const StatementEnd> ends, double duration_ms) {
    if (current_) end_statement();
    current_ = nullptr;
    auto& collected = collector_.kept_statements();
    QueryResult out;
    std::uint64_t omitted = 0;
    std::uint64_t omitted_rows = 0;
    bool limit = false;
    std::size_t next_streamed = 0;
    for (const auto& end : ends) {
        if (!end.returns_rows && end.command_tag.empty()) continue;  // an empty query
        // Statements that returned rows streamed them; the rest did not.
        const bool streamed = end.returns_rows && end.affected_rows.value_or(1) > 0 && next_streamed < streamed_.size();
        // A tag without a count (SHOW, EXPLAIN) still returned the rows that streamed.
        std::uint64_t count = end.affected_rows.value_or(0);
        std::optional<StatementResult> statement;
        // An end that counts 0 rows has no entry and must not use one up, while a missing count is
        // read as 1 and may take one. With ends of 0 and 4 rows, the single entry goes to the
        // second.
        if (streamed) {
            const auto& ended = streamed_[next_streamed++];
            if (!end.affected_rows) count = ended.rows;
            const auto kept = ended.kept;
            if (kept && !limit) statement = std::move(collected[*kept]);
        } else if (!limit && collector_.charge_statement(end.column_names)) {
            statement.emplace();
            for (const auto& name : end.column_names) statement->columns.push_back({name, 0});
        }
        // The first result that does not fit sets limit, and all later ones are then omitted too,
        // however small. With counts 5, 7 and 3 where the 7 is refused, the first is shown and the
        // closing entry reports 2 results and 10 rows.
        if (!statement) {
            limit = true;
            ++omitted;
            omitted_rows += count;
            continue;
        }
        statement->command = command_label(end.command_tag);
        statement->row_count = count;
        out.statements.push_back(std::move(*statement));
    }
    if (limit) {
        StatementResult entry;
        entry.command = std::to_string(omitted) + " additional statement results omitted (32 MiB display limit)";
        entry.row_count = omitted_rows;
        entry.truncated = true;
        out.statements.push_back(std::move(entry));
    }
    out.duration_ms = duration_ms;
    return out;
}

}  // namespace sorvel::grid
