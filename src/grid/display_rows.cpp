/*
 * Keeps streamed rows within one byte budget and later joins them with the statement outcomes.
 * row() opens a statement when its identity changes, charges the description and then each row,
 * while end_statement files the result in kept_ and a matching note in streamed_. finish() walks
 * the outcomes in order and pairs those that streamed rows with these notes. It moves the kept
 * results out, so it is called once, after the last row.
 */
#include "grid/display_rows.hpp"

#include <algorithm>
#include <limits>

namespace sorvel::grid {
namespace {

// Stops at the maximum instead of wrapping, so an enormous cost can never look small enough to
// fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_count(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Columns "id" and "name" cost 1763 + (64 + 2) + (64 + 4) = 1897.
std::uint64_t description_cost(std::span<const std::string> column_names) {
    std::uint64_t cost = statement_cost;
    for (const auto& name : column_names) cost = saturating_add(cost, column_cost + name.size());
    return cost;
}

}  // namespace

DisplayRowCollector::DisplayRowCollector()
    : budget_(display_budget_bytes > reply_cost ? display_budget_bytes - reply_cost : 0) {}

// Charges the whole cost or nothing: a refused cost leaves the budget as it was.
bool DisplayRowCollector::take(std::uint64_t cost) {
    if (cost > budget_) return false;
    budget_ -= cost;
    return true;
}

// The limit is final. After one description fails to fit, later statements are refused too, even
// if they are smaller.
bool DisplayRowCollector::charge_description(std::span<const std::string> column_names) {
    if (!limit_reached_ && !take(description_cost(column_names))) limit_reached_ = true;
    return !limit_reached_;
}

void DisplayRowCollector::begin_statement(std::span<const std::string> column_names) {
    current_ = StatementResult{};
    rows_seen_ = 0;
    described_ = charge_description(column_names);
    if (!described_) return;
    for (const auto& name : column_names) current_.columns.push_back({name, 0});
}

void DisplayRowCollector::row(const void* statement, std::span<const std::string> column_names,
                              std::span<const CellView> cells) {
    // Statements are told apart by address alone; the pointer is never followed. A null
    // current_id_ means that no statement is open.
    if (statement != current_id_) {
        if (current_id_) end_statement();
        current_id_ = statement;
        begin_statement(column_names);
    }
    // Counted before the checks below, so rows that are not kept still reach the reported total.
    rows_seen_ = saturating_add(rows_seen_, 1);
    if (limit_reached_ || current_.read_only_reason || current_.rows.size() >= max_display_rows) return;
    std::uint64_t cost = row_cost;
    for (const auto& cell : cells) {
        cost = saturating_add(cost, cell_cost);
        if (cell) cost = saturating_add(cost, cell->size());
    }
    // The first row that does not fit closes the statement, even to smaller rows after it, so the
    // kept rows are an unbroken run from the start. Only this statement is closed: the next may
    // still use the remaining budget.
    if (!take(cost)) {
        current_.read_only_reason = std::string(display_limit_reason);
        return;
    }
    DisplayRow kept;
    kept.reserve(cells.size());
    for (const auto& cell : cells) kept.push_back(cell ? DisplayValue(std::string(*cell)) : std::nullopt);
    current_.rows.push_back(std::move(kept));
}

void DisplayRowCollector::end_statement() {
    if (limit_reached_) {
        streamed_.push_back({std::nullopt, rows_seen_});
    } else {
        current_.truncated = current_.rows.size() < rows_seen_;
        // The size before the push is the index the statement is about to get.
        streamed_.push_back({kept_.size(), rows_seen_});
        kept_.push_back(std::move(current_));
    }
    current_ = StatementResult{};
    current_id_ = nullptr;
}

QueryResult DisplayRowCollector::finish(std::span<const StatementEnd> ends, double duration_ms) {
    if (current_id_) end_statement();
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
        if (streamed) {
            const auto& ended = streamed_[next_streamed++];
            if (!end.affected_rows) count = ended.rows;
            // Once one statement is omitted, all later ones are too, so the omissions form the
            // tail. The streamed entry is consumed regardless, to keep the pairing in step.
            if (ended.kept && !limit) statement = std::move(kept_[*ended.kept]);
        } else if (!limit && charge_description(end.column_names)) {
            statement.emplace();
            for (const auto& name : end.column_names) statement->columns.push_back({name, 0});
        }
        if (!statement) {
            limit = true;
            ++omitted;
            omitted_rows = saturating_add(omitted_rows, count);
            continue;
        }
        statement->command = command_label(end.command_tag);
        statement->row_count = count;
        out.statements.push_back(std::move(*statement));
    }
    if (limit) {
        // A single closing entry stands for the omitted statements, carrying their number and the
        // sum of their rows.
        StatementResult entry;
        entry.command = std::to_string(omitted) + " additional statement results omitted (32 MiB display limit)";
        entry.row_count = omitted_rows;
        entry.truncated = true;
        out.statements.push_back(std::move(entry));
    }
    out.duration_ms = duration_ms;
    return out;
}

std::string command_label(std::string_view tag) {
    std::string label;
    std::size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && tag[i] == ' ') ++i;
        std::size_t end = tag.find(' ', i);
        if (end == std::string_view::npos) end = tag.size();
        auto word = tag.substr(i, end - i);
        if (!word.empty() && !is_count(word)) {
            if (!label.empty()) label += ' ';
            label += word;
        }
        i = end;
    }
    return label.empty() ? std::string("Statement") : label;
}

}  // namespace sorvel::grid
