#pragma once

// The row collector: a request's rows arrive one at a time and in order, and
// are kept within the reply's display budget while they stream in, never
// after a whole result was buffered; the ends of its statements (tags and
// counts) arrive with the request's outcome, and statements that streamed no
// rows are charged then.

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

// One statement of the outcome, as the row source reports it.
struct StatementEnd {
    std::vector<std::string> column_names;
    bool returns_rows = false;
    std::string command_tag;  // the server's tag ("SELECT 3", "INSERT 0 1", "ROLLBACK"); empty: an empty query
    std::optional<std::uint64_t> affected_rows;
};

class DisplayRowCollector {
public:
    DisplayRowCollector();

    // One row; `statement` tells the statements apart (it changes when the
    // next statement's rows begin).
    void row(const void* statement, std::span<const std::string> column_names, std::span<const CellView> cells);

    // The statements in server order, with the omitted-results entry last
    // when the budget ran out.
    QueryResult finish(std::span<const StatementEnd> ends, double duration_ms);

private:
    bool take(std::uint64_t cost);
    bool charge_description(std::span<const std::string> column_names);
    void begin_statement(std::span<const std::string> column_names);
    void end_statement();

    std::uint64_t budget_ = 0;
    bool limit_reached_ = false;
    // The statement whose rows are streaming.
    const void* current_id_ = nullptr;
    StatementResult current_;
    std::uint64_t rows_seen_ = 0;
    bool described_ = false;
    // Statements that streamed rows, in order: where each went among the kept
    // ones (nothing: omitted) and how many rows it streamed.
    struct Streamed {
        std::optional<std::size_t> kept;
        std::uint64_t rows = 0;
    };
    std::vector<Streamed> streamed_;
    std::vector<StatementResult> kept_;
};

// The command's name from its tag: the words before the counts ("INSERT 0 1"
// gives "INSERT", "CREATE TABLE" stays), "Statement" when there is none.
std::string command_label(std::string_view tag);

}  // namespace sorvel::grid
