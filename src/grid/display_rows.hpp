#pragma once

// The row collector: statement results arrive message by message (rows one
// at a time) and are kept within the reply's display budget while they
// stream in, never after a whole result was buffered.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/results.hpp"

namespace sorvel::grid {

inline constexpr std::uint64_t display_budget_bytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t reply_cost = 1'888;
inline constexpr std::uint64_t statement_cost = 1'763;
inline constexpr std::uint64_t column_cost = 64;
inline constexpr std::uint64_t row_cost = 96;
inline constexpr std::uint64_t cell_cost = 32;
inline constexpr std::size_t max_display_rows = 5'000;

inline constexpr std::string_view display_limit_reason =
    "The 32 MiB result display limit was reached. Only the first loaded rows are shown. Select fewer rows or "
    "columns, or smaller values.";

// A cell as the client received it: its text, or nothing for NULL.
using CellView = std::optional<std::string_view>;

class DisplayRowCollector {
public:
    DisplayRowCollector();

    // True between a row description and its command completion.
    bool in_rows() const { return in_rows_; }

    void row_description(std::span<const std::string> column_names);
    void data_row(std::span<const CellView> cells);
    // `tag` is the server's command tag ("SELECT 3", "INSERT 0 1", "ROLLBACK").
    // Answers where the statement went among the kept ones (nothing: omitted).
    std::optional<std::size_t> command_complete(std::uint64_t count, std::string_view tag);

    // For row sources that report statement ends after all rows: charges a
    // statement that streamed no rows; false once the budget is exhausted.
    bool charge_statement(std::span<const std::string> column_names);
    bool limit_reached() const { return limit_reached_; }
    // Rows of the current statement so far, kept or not.
    std::uint64_t rows_seen() const { return rows_seen_; }
    std::vector<StatementResult>& kept_statements() { return result_.statements; }

    // The collected statements; the omitted-results entry comes last when
    // the budget ran out.
    QueryResult finish(double duration_ms);

    // Ordinal numbers (from 0, over every completed statement) of the
    // completions whose tag was ROLLBACK: a COMMIT answered this way did not commit.
    const std::vector<std::size_t>& rollback_completions() const { return rollback_completions_; }

private:
    bool take(std::uint64_t cost);
    void omit_current(std::uint64_t count);

    QueryResult result_;
    StatementResult current_;
    std::uint64_t budget_ = 0;
    std::uint64_t rows_seen_ = 0;
    bool in_rows_ = false;
    bool described_ = false;
    bool limit_reached_ = false;
    std::uint64_t omitted_statements_ = 0;
    std::uint64_t omitted_rows_ = 0;
    std::size_t completions_ = 0;
    std::vector<std::size_t> rollback_completions_;
};

// The command's name from its tag: the words before the counts ("INSERT 0 1"
// gives "INSERT", "CREATE TABLE" stays), "Statement" when there is none.
std::string command_label(std::string_view tag);

}  // namespace sorvel::grid
