#pragma once

// The display rows of a request whose rows arrive through a row sink, one at
// a time and in order, while the ends of its statements (tags and counts)
// arrive with the request's outcome. Rows are charged as they stream in;
// statements that streamed no rows are charged when the outcome is known.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "grid/display_rows.hpp"

namespace sorvel::grid {

// One statement of the outcome, as the row source reports it.
struct StatementEnd {
    std::vector<std::string> column_names;
    bool returns_rows = false;
    std::string command_tag;
    std::optional<std::uint64_t> affected_rows;
};

class StreamedRows {
public:
    // One row; `statement` tells the statements apart (it changes when the
    // next statement's rows begin).
    void row(const void* statement, std::span<const std::string> column_names, std::span<const CellView> cells);

    // The statements in server order, with the omitted-results entry when
    // the budget ran out.
    QueryResult finish(std::span<const StatementEnd> ends, double duration_ms);

private:
    struct Streamed {
        std::optional<std::size_t> kept;
        std::uint64_t rows = 0;
    };
    void end_statement();

    DisplayRowCollector collector_;
    const void* current_ = nullptr;
    std::vector<Streamed> streamed_;
};

}  // namespace sorvel::grid
