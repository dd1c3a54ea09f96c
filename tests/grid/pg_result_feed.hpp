#pragma once

// Hands libpq's results of a simple-query response (single-row mode or not)
// to the row collector one message at a time, in the server's exact order:
// the collector's own rules checked against real results.

#include <libpq-fe.h>

#include "grid/display_rows.hpp"

namespace sorvel::grid {

// Feeds a PGRES_SINGLE_TUPLE, PGRES_TUPLES_OK or PGRES_COMMAND_OK result;
// answers false for any other status (an error, COPY), which the caller handles.
bool feed_result(DisplayRowCollector& collector, const PGresult* result);

}  // namespace sorvel::grid
