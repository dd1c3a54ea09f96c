/*
 * Ties the query builder's reply to its JSON member names through the shared record form, and
 * measures the elapsed time the reply carries.
 */
#include "query_builder/generated_query.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using query_builder::GeneratedQuery;

template <>
struct Record<GeneratedQuery> {
    static constexpr std::string_view expecting = "struct GeneratedQuery";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"sql", &GeneratedQuery::sql, required},
        Member{"modelId", &GeneratedQuery::model_id, required},
        Member{"elapsedMs", &GeneratedQuery::elapsed_ms, required},
        Member{"validated", &GeneratedQuery::validated, required},
        Member{"contextTables", &GeneratedQuery::context_tables, required},
        Member{"mode", &GeneratedQuery::mode, required},
        Member{"explanation", &GeneratedQuery::explanation, optional},
    };
};

// Matches the extern template declaration in the header; without it, files that use the form would
// not link.
template struct RecordForm<GeneratedQuery>;

}  // namespace sorvel::model

namespace sorvel::query_builder {

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The cast drops fractions, so 1,999 microseconds count as 1 ms. The steady clock never runs
    // backwards, so an earlier start cannot give a negative count.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace sorvel::query_builder
