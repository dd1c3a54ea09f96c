#include "pg_result_feed.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace sorvel::grid {
namespace {

void describe(DisplayRowCollector& collector, const PGresult* result) {
    std::vector<std::string> names;
    const int fields = PQnfields(result);
    names.reserve(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) names.emplace_back(PQfname(result, f));
    collector.row_description(names);
}

void rows(DisplayRowCollector& collector, const PGresult* result) {
    const int fields = PQnfields(result);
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
        collector.data_row(cells);
    }
}

std::uint64_t completion_count(const PGresult* result) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(result));
    std::uint64_t count = 0;
    if (text) std::from_chars(text, text + std::strlen(text), count);
    return count;
}

}  // namespace

bool feed_result(DisplayRowCollector& collector, const PGresult* result) {
    switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
            if (!collector.in_rows()) describe(collector, result);
            rows(collector, result);
            return true;
        case PGRES_TUPLES_OK:
            if (!collector.in_rows()) describe(collector, result);
            rows(collector, result);
            collector.command_complete(completion_count(result), PQcmdStatus(const_cast<PGresult*>(result)));
            return true;
        case PGRES_COMMAND_OK:
            collector.command_complete(completion_count(result), PQcmdStatus(const_cast<PGresult*>(result)));
            return true;
        default:
            return false;
    }
}

}  // namespace sorvel::grid
