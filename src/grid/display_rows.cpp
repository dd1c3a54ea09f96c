#include "grid/display_rows.hpp"

#include <algorithm>
#include <limits>

namespace sorvel::grid {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_count(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

DisplayRowCollector::DisplayRowCollector()
    : budget_(display_budget_bytes > reply_cost ? display_budget_bytes - reply_cost : 0) {}

bool DisplayRowCollector::take(std::uint64_t cost) {
    if (cost > budget_) return false;
    budget_ -= cost;
    return true;
}

void DisplayRowCollector::row_description(std::span<const std::string> column_names) {
    in_rows_ = true;
    if (limit_reached_) return;
    std::uint64_t cost = statement_cost;
    for (const auto& name : column_names) cost = saturating_add(cost, column_cost + name.size());
    if (!take(cost)) {
        limit_reached_ = true;
        return;
    }
    current_.columns.clear();
    for (const auto& name : column_names) current_.columns.push_back({name, 0});
    described_ = true;
}

void DisplayRowCollector::data_row(std::span<const CellView> cells) {
    rows_seen_ = saturating_add(rows_seen_, 1);
    if (limit_reached_ || current_.read_only_reason || current_.rows.size() >= max_display_rows) return;
    std::uint64_t cost = row_cost;
    for (const auto& cell : cells) {
        cost = saturating_add(cost, cell_cost);
        if (cell) cost = saturating_add(cost, cell->size());
    }
    if (!take(cost)) {
        current_.read_only_reason = std::string(display_limit_reason);
        return;
    }
    DisplayRow row;
    row.reserve(cells.size());
    for (const auto& cell : cells) row.push_back(cell ? DisplayValue(std::string(*cell)) : std::nullopt);
    current_.rows.push_back(std::move(row));
}

void DisplayRowCollector::omit_current(std::uint64_t count) {
    omitted_statements_ = saturating_add(omitted_statements_, 1);
    omitted_rows_ = saturating_add(omitted_rows_, count);
    current_ = StatementResult{};
}

bool DisplayRowCollector::charge_statement(std::span<const std::string> column_names) {
    if (limit_reached_) return false;
    std::uint64_t cost = statement_cost;
    for (const auto& name : column_names) cost = saturating_add(cost, column_cost + name.size());
    if (!take(cost)) limit_reached_ = true;
    return !limit_reached_;
}

std::optional<std::size_t> DisplayRowCollector::command_complete(std::uint64_t count, std::string_view tag) {
    if (command_label(tag) == "ROLLBACK") rollback_completions_.push_back(completions_);
    ++completions_;
    const bool truncated = current_.rows.size() < rows_seen_;
    in_rows_ = false;
    if (!limit_reached_ && !described_ && !take(statement_cost)) limit_reached_ = true;
    std::optional<std::size_t> kept;
    if (limit_reached_) {
        omit_current(count);
    } else {
        current_.command = command_label(tag);
        current_.row_count = count;
        current_.truncated = truncated;
        kept = result_.statements.size();
        result_.statements.push_back(std::move(current_));
        current_ = StatementResult{};
    }
    rows_seen_ = 0;
    described_ = false;
    return kept;
}

QueryResult DisplayRowCollector::finish(double duration_ms) {
    if (limit_reached_) {
        StatementResult omitted;
        omitted.command = std::to_string(omitted_statements_) + " additional statement results omitted (32 MiB display limit)";
        omitted.row_count = omitted_rows_;
        omitted.truncated = true;
        result_.statements.push_back(std::move(omitted));
    }
    result_.duration_ms = duration_ms;
    return std::move(result_);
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
