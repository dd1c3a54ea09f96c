#pragma once

// libpq results as the driver's values.

#include <libpq-fe.h>

#include "postgres/connection.hpp"

namespace sorvel::postgres::detail {

// A report the server sends before it ends the session.
bool fatal_severity(const PGresult* result);
std::vector<Column> columns_of(const PGresult* result);
Row row_of(const PGresult* result, int row);
// A result with rows to come: its columns, into the result made for it.
void start_rows(StatementResult& started, const PGresult* result);
// The command tag and the affected row count.
void finish_summary(StatementResult& summary, const PGresult* result);

}  // namespace sorvel::postgres::detail
