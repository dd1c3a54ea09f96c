/*
 * Ties PinnedResultRecipe's fields to their JSON names and compiles the record's readers and
 * writer once, here, for the instantiation the header declares extern.
 */
#include "model/pinned_result.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

template <>
struct Record<PinnedResultRecipe> {
    static constexpr std::string_view expecting = "struct PinnedResultRecipe";
    static constexpr bool strict = false;
    // Table order is also element order in the array form. Only the last member may be left off:
    // nine elements read, eight fail with length 8 because `sql` is required.
    static constexpr auto members = std::tuple{
        Member{"id", &PinnedResultRecipe::id, required},
        Member{"sourceId", &PinnedResultRecipe::source_id, optional},
        Member{"sourceTarget", &PinnedResultRecipe::source_target, optional},
        Member{"schemaName", &PinnedResultRecipe::schema_name, optional},
        Member{"title", &PinnedResultRecipe::title, optional},
        Member{"caption", &PinnedResultRecipe::caption, required},
        Member{"restoreReason", &PinnedResultRecipe::restore_reason, optional},
        Member{"spec", &PinnedResultRecipe::spec, optional},
        Member{"sql", &PinnedResultRecipe::sql, required},
        Member{"originalSql", &PinnedResultRecipe::original_sql, defaulted, omit_when_none},
    };
};

template struct RecordForm<PinnedResultRecipe>;

}  // namespace sorvel::model
