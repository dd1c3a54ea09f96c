/*
 * Reads libpq results into the driver's columns, rows and statement summaries. start_rows fills in
 * the columns, row_of then reads one row by its index, and finish_summary adds what the command
 * reported. None of these functions clears the PGresult, so freeing it stays with the caller.
 */
#include "postgres/result_values.hpp"

#include <charconv>
#include <cstring>

namespace sorvel::postgres::detail {

// Compares the severity that the server does not translate; the ordinary field follows the
// server's message language and would miss these words. A result without the field counts as not
// fatal.
bool fatal_severity(const PGresult* result) {
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

std::vector<Column> columns_of(const PGresult* result) {
    std::vector<Column> columns;
    const int count = PQnfields(result);
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        columns.emplace_back(PQfname(result, i), PQftype(result, i), PQftable(result, i), PQftablecol(result, i),
                             PQfmod(result, i));
    }
    return columns;
}

Row row_of(const PGresult* result, int row) {
    const int count = PQnfields(result);
    Row values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // PQgetvalue gives an empty string for NULL too, so only this test keeps NULL apart from
        // empty text.
        if (PQgetisnull(result, row, i)) {
            values.emplace_back(std::nullopt);
        } else {
            // The explicit length copies the whole value, even if it holds a zero byte.
            values.emplace_back(std::in_place, PQgetvalue(result, row, i),
                                static_cast<std::size_t>(PQgetlength(result, row, i)));
        }
    }
    return values;
}

void finish_summary(StatementResult& summary, const PGresult* result) {
    // The casts are there because libpq declares these two functions with a non-const pointer.
    summary.command_tag = PQcmdStatus(const_cast<PGresult*>(result));
    // from_chars, not strtoull: no locale to consult on every statement's answer. An empty count (a command
    // without one) is no number either.
    if (const char* affected = PQcmdTuples(const_cast<PGresult*>(result))) {
        // After "INSERT 0 3" libpq gives "3" and the count becomes 3; after "CREATE TABLE" it
        // gives "" and affected_rows is left as it was.
        std::uint64_t count = 0;
        if (std::from_chars(affected, affected + std::strlen(affected), count).ec == std::errc()) {
            summary.affected_rows = count;
        }
    }
}

void start_rows(StatementResult& started, const PGresult* result) {
    started.columns = columns_of(result);
    started.returns_rows = true;
}

}  // namespace sorvel::postgres::detail
