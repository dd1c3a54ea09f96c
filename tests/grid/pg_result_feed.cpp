/*
 * Sorts each libpq result by its status into rows for the collector, a statement's end, or both.
 * The first row of a statement stores its column names and sets in_rows_; the statement's end
 * clears it, so the next row starts a new entry.
 */
#include "pg_result_feed.hpp"

#include <charconv>
#include <cstring>

namespace sorvel::grid {
namespace {

std::vector<std::string> column_names(const PGresult* result) {
    std::vector<std::string> names;
    const int fields = PQnfields(result);
    names.reserve(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) names.emplace_back(PQfname(result, f));
    return names;
}

// libpq gives an empty string for a command without a row count, which becomes nullopt and so
// stays distinct from a count of 0.
std::optional<std::uint64_t> affected_rows(const PGresult* result) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(result));
    if (!text || !*text) return std::nullopt;
    std::uint64_t count = 0;
    std::from_chars(text, text + std::strlen(text), count);
    return count;
}

}  // namespace

void PgResultFeed::rows(const PGresult* result) {
    // Single-row mode closes a statement with a PGRES_TUPLES_OK that holds no rows. Two rows thus
    // arrive as two single tuples and an empty result, which must not open another statement.
    if (PQntuples(result) == 0) return;
    if (!in_rows_) statements_.push_back(column_names(result));
    in_rows_ = true;
    // The address of this entry identifies the statement to the collector. A deque keeps it valid
    // when later statements are appended.
    const auto& names = statements_.back();
    const int fields = PQnfields(result);
    // The cells are reused for every row, so each one must be set or reset each time.
    std::vector<CellView> cells(static_cast<std::size_t>(fields));
    for (int r = 0; r < PQntuples(result); ++r) {
        for (int f = 0; f < fields; ++f) {
            auto& cell = cells[static_cast<std::size_t>(f)];
            if (PQgetisnull(result, r, f)) {
                cell.reset();
            } else {
                cell.emplace(PQgetvalue(result, r, f), static_cast<std::size_t>(PQgetlength(result, r, f)));
            }
        }
        collector_.row(&names, names, cells);
    }
}

void PgResultFeed::end(const PGresult* result, bool returns_rows) {
    in_rows_ = false;
    ends_.push_back({returns_rows ? column_names(result) : std::vector<std::string>{}, returns_rows,
                     PQcmdStatus(const_cast<PGresult*>(result)), affected_rows(result)});
}

bool PgResultFeed::feed(const PGresult* result) {
    switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
            rows(result);
            return true;
        case PGRES_TUPLES_OK:
            rows(result);
            end(result, true);
            return true;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            end(result, false);
            return true;
        default:
            return false;
    }
}

std::vector<std::string> PgResultFeed::command_tags() const {
    std::vector<std::string> tags;
    for (const auto& end : ends_) tags.push_back(end.command_tag);
    return tags;
}

}  // namespace sorvel::grid
