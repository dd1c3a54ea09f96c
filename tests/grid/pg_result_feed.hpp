#pragma once

// Hands libpq's results of a simple-query response (single-row mode or not)
// to the row collector as the connection driver does: rows one at a time in
// the server's exact order, the statements' ends with the outcome. The
// collector's own rules checked against real results.

#include <libpq-fe.h>

#include <deque>
#include <string>
#include <vector>

#include "grid/display_rows.hpp"

namespace sorvel::grid {

class PgResultFeed {
public:
    // Feeds a PGRES_SINGLE_TUPLE, PGRES_TUPLES_OK, PGRES_COMMAND_OK or
    // PGRES_EMPTY_QUERY result; answers false for any other status (an
    // error, COPY), which the caller handles.
    bool feed(const PGresult* result);

    QueryResult finish() { return collector_.finish(ends_, 0); }
    std::vector<std::string> command_tags() const;

private:
    void rows(const PGresult* result);
    void end(const PGresult* result, bool returns_rows);

    DisplayRowCollector collector_;
    std::deque<std::vector<std::string>> statements_;  // each statement's column names; its address names it
    bool in_rows_ = false;
    std::vector<StatementEnd> ends_;
};

}  // namespace sorvel::grid
