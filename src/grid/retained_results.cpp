/*
 * Holds recent results in two queues, light copies without rows and full copies with them, within
 * count and byte budgets. retain_result appends to both, and enforce_result_budget then evicts
 * from the oldest end. Ids in store.kept are passed over by eviction and are measured against a
 * budget of their own; manage_results changes that set. The find functions return copies, so what
 * a caller holds outlives a later eviction. Export recipes live in a separate bounded queue.
 */
#include "grid/retained_results.hpp"

#include <algorithm>

#include "platform/random.hpp"

namespace sorvel::grid {
namespace {

// Capacity, not length, because the budget is about memory held.
std::uint64_t texts_capacity(const std::vector<std::string>& texts) {
    std::uint64_t size = 0;
    for (const auto& text : texts) size += text.capacity();
    return size;
}

bool is_kept(const RetainedResults& store, const RetainedResult& result) {
    return store.kept.contains(result.edit.result_id);
}

// Summed afresh on each call; there is no running total to keep in step when entries or kept ids
// change.
std::uint64_t unkept_size(const RetainedResults& store, const std::deque<RetainedResult>& queue) {
    std::uint64_t size = 0;
    for (const auto& entry : queue) {
        if (!is_kept(store, entry)) size += entry_size(entry);
    }
    return size;
}

std::size_t unkept_count(const RetainedResults& store, const std::deque<RetainedResult>& queue) {
    return static_cast<std::size_t>(
        std::count_if(queue.begin(), queue.end(), [&](const RetainedResult& e) { return !is_kept(store, e); }));
}

// The front is the oldest, since retain_result appends at the back. Does nothing when all entries
// are kept.
void erase_oldest_unkept(const RetainedResults& store, std::deque<RetainedResult>& queue) {
    auto oldest = std::find_if(queue.begin(), queue.end(), [&](const RetainedResult& e) { return !is_kept(store, e); });
    if (oldest != queue.end()) queue.erase(oldest);
}

void erase_result_id(std::deque<RetainedResult>& queue, std::string_view id) {
    std::erase_if(queue, [&](const RetainedResult& e) { return e.edit.result_id == id; });
}

// Keeps at most 8 unkept entries, and fewer while they exceed 32 MiB; never the last one.
void trim_queue(const RetainedResults& store, std::deque<RetainedResult>& queue) {
    for (;;) {
        const auto count = unkept_count(store, queue);
        // Tested before the limits, so a single large entry stays. Three unkept entries of 20 MiB
        // shrink to one: 60 and 40 are over 32 MiB, and 20 fits.
        if (count <= 1) return;
        if (count <= unkept_results_per_queue && unkept_size(store, queue) <= unkept_results_limit_bytes) return;
        erase_oldest_unkept(store, queue);
    }
}

}  // namespace

std::string new_result_token() { return platform::random_hex(result_token_bytes); }

// An estimate: fixed amounts per record, column and label plus the capacity of the texts. Rows are
// left out and counted by row_size. A text field added to the record should be added here too, or
// the budgets will not see it.
std::uint64_t record_size(const RetainedResult& r) {
    std::uint64_t size = 400 + r.sql.capacity() + r.search_path.capacity() + r.table_ref.capacity() +
                         (r.bound_sql ? r.bound_sql->capacity() : 0) + r.edit.token.capacity() +
                         r.edit.result_id.capacity() + r.edit.schema.capacity() + r.edit.table.capacity();
    for (const auto& c : r.edit.columns) {
        size += 80 + c.name.capacity() + c.data_type.capacity() + texts_capacity(c.enum_values);
    }
    for (const auto& d : r.column_details) {
        size += 112 + d.name.capacity() + d.type_name.capacity() + d.cast_type.capacity() +
                texts_capacity(d.enum_values);
    }
    for (const auto& label : r.column_names) size += 24 + label.capacity();
    if (r.page) {
        size += r.page->token.capacity() + 16 * r.page->sort.size();
        for (const auto& f : r.page->filters) {
            size += 64 + (f.value ? f.value->capacity() : 0) + (f.upper ? f.upper->capacity() : 0);
        }
    }
    return size;
}

// A NULL cell costs its fixed share but no text: a row of two NULLs counts 24 + 2 * 32 = 88.
std::uint64_t row_size(std::span<const grid::DisplayRow> rows) {
    std::uint64_t size = 0;
    for (const auto& row : rows) {
        size += 24 + 32 * row.size();
        for (const auto& cell : row) size += cell ? cell->capacity() : 0;
    }
    return size;
}

std::uint64_t entry_size(const RetainedResult& result) { return record_size(result) + row_size(result.rows); }

// The record counts twice and the rows once, because retain_result stores a light and a full copy.
// A record of 1,000 bytes with 50,000 bytes of rows needs 52,000.
std::uint64_t new_result_size(const RetainedResult& result) {
    return row_size(result.rows) + 2 * record_size(result);
}

// Changes nothing and is not called by retain_result, so it has to be asked before storing. For a
// kept id, the entries it already has are left out of the sum, because retain_result would replace
// them.
std::optional<std::string> check_result_budget(const RetainedResults& store, const RetainedResult& result) {
    const auto size = new_result_size(result);
    const auto& id = result.edit.result_id;
    if (!store.kept.contains(id)) {
        if (size > unkept_results_limit_bytes) return std::string(unkept_budget_sentence);
    } else if (size + kept_results_size(store, store.kept, id) > kept_results_limit_bytes) {
        return std::string(kept_budget_sentence);
    }
    return std::nullopt;
}

void retain_result(RetainedResults& store, RetainedResult result) {
    // Removing the same id first makes this a replacement and moves the result to the newest end.
    erase_result_id(store.light, result.edit.result_id);
    erase_result_id(store.full, result.edit.result_id);
    // Must be copied before result is moved into the full queue. clear() alone would keep the row
    // buffer allocated, hence the shrink_to_fit below.
    RetainedResult light = result;
    light.rows.clear();
    light.rows.shrink_to_fit();
    store.light.push_back(std::move(light));
    store.full.push_back(std::move(result));
    enforce_result_budget(store);
}

// Trims the light queue by itself, then brings both queues together under the byte limit, then
// trims the full queue. The middle step, unlike trim_queue, may remove even the last unkept entry.
void enforce_result_budget(RetainedResults& store) {
    trim_queue(store, store.light);
    while (unkept_size(store, store.full) + unkept_size(store, store.light) > unkept_results_limit_bytes) {
        auto pick = [&](const std::deque<RetainedResult>& queue) {
            return std::find_if(queue.begin(), queue.end(), [&](const RetainedResult& e) { return !is_kept(store, e); });
        };
        auto oldest = pick(store.full);
        // Light copies are picked only once no unkept full copy remains.
        if (oldest == store.full.end()) oldest = pick(store.light);
        if (oldest == store.light.end()) break;
        // A copy, because the first erase may destroy the entry that owns this string while the
        // second still needs it.
        const std::string id = oldest->edit.result_id;
        erase_result_id(store.full, id);
        erase_result_id(store.light, id);
    }
    trim_queue(store, store.full);
}

// Light copies stay, so the result is no longer found for editing but can still be found by id or
// page token.
void remove_results_by_token(RetainedResults& store, std::string_view token) {
    std::erase_if(store.full, [&](const RetainedResult& e) { return e.edit.token == token; });
}

void drop_page_entries(std::deque<RetainedResult>& full, std::string_view page_token) {
    std::erase_if(full, [&](const RetainedResult& e) { return e.page && e.page->token == page_token; });
}

// A result present in both queues counts with both copies. The ids are a parameter so that
// manage_results can measure a proposed set before adopting it.
std::uint64_t kept_results_size(const RetainedResults& store, const std::set<std::string>& ids,
                                std::optional<std::string_view> excluded) {
    std::uint64_t size = 0;
    for (const auto* queue : {&store.full, &store.light}) {
        for (const auto& entry : *queue) {
            const auto& id = entry.edit.result_id;
            if (ids.contains(id) && (!excluded || id != *excluded)) size += entry_size(entry);
        }
    }
    return size;
}

std::expected<RetainedResult, std::string> find_result_by_id(const RetainedResults& store, std::string_view id) {
    for (const auto& entry : store.light) {
        if (entry.edit.result_id == id) return entry;
    }
    return std::unexpected(std::string(result_expired_sentence));
}

std::expected<RetainedResult, std::string> find_paging_session(const RetainedResults& store, std::string_view token) {
    for (const auto& entry : store.light) {
        if (entry.page && entry.page->token == token) return entry;
    }
    return std::unexpected(std::string(paging_expired_sentence));
}

// Searches the full queue, the one whose entries carry rows; after drop_full_copies nothing is
// found here.
std::expected<RetainedResult, std::string> find_editable_result(const RetainedResults& store, std::string_view token) {
    for (const auto& entry : store.full) {
        if (entry.edit.token == token) return entry;
    }
    return std::unexpected(std::string(not_editable_sentence));
}

std::expected<sql_text::ExportRecipe, std::string> find_export_recipe(const RetainedResults& store, std::string_view token) {
    for (const auto& [recorded, recipe] : store.export_recipes) {
        if (recorded == token) return recipe;
    }
    return std::unexpected(std::string(export_expired_sentence));
}

std::optional<std::string> pending_grid_changes_error(const RetainedResults& store) {
    if (store.grid_pending) return std::string(pending_grid_changes_sentence);
    return std::nullopt;
}

void drop_full_copies(RetainedResults& store) {
    store.full.clear();
    store.grid_pending = false;
}

void clear_console_results(RetainedResults& store) {
    store.full.clear();
    store.light.clear();
    store.export_recipes.clear();
    store.kept.clear();
    store.grid_pending = false;
}

std::expected<std::string, std::string> store_export_recipe(RetainedResults& store,
                                                            sql_text::ExportRecipe recipe) {
    const auto size = sql_text::recipe_text_size(recipe);
    // Refused up front: such a recipe would push out all the others below and still not fit.
    if (size > export_recipes_limit_bytes) return std::unexpected(std::string(recipe_too_large_sentence));
    auto token = new_result_token();
    auto stored_size = [&] {
        std::uint64_t total = 0;
        for (const auto& [_, kept] : store.export_recipes) total += sql_text::recipe_text_size(kept);
        return total;
    };
    // The new recipe is not in the queue yet, so the count test uses >= to leave room for it,
    // while the byte test adds its size.
    while (!store.export_recipes.empty() &&
           (store.export_recipes.size() >= export_recipes_limit || stored_size() + size > export_recipes_limit_bytes)) {
        store.export_recipes.pop_front();
    }
    store.export_recipes.emplace_back(token, std::move(recipe));
    return token;
}

// All checks run before the store is touched, so a failed call leaves the kept set and both queues
// as they were.
std::expected<void, std::string> manage_results(RetainedResults& store, std::span<const std::string> retain,
                                                std::span<const std::string> release) {
    auto too_long = [](const std::string& id) { return id.size() > max_result_id_bytes; };
    if (retain.size() > max_manage_retain || release.size() > max_manage_release ||
        std::any_of(retain.begin(), retain.end(), too_long) || std::any_of(release.begin(), release.end(), too_long)) {
        return std::unexpected(std::string(too_many_results_sentence));
    }
    const std::set<std::string> released(release.begin(), release.end());
    for (const auto& id : retain) {
        if (released.contains(id)) return std::unexpected(std::string(retain_and_release_sentence));
    }
    // Built aside as the current set minus released plus retained: kept {a, b}, release {a},
    // retain {c} gives {b, c}. Being a set, it does not count an id twice.
    std::set<std::string> kept;
    for (const auto& id : store.kept) {
        if (!released.contains(id)) kept.insert(id);
    }
    for (const auto& id : retain) {
        if (auto found = find_result_by_id(store, id); !found) return std::unexpected(found.error());
        kept.insert(id);
    }
    if (kept.size() > kept_results_limit || kept_results_size(store, kept, std::nullopt) > kept_results_limit_bytes) {
        return std::unexpected(std::string(retained_limit_sentence));
    }
    // Must be replaced before enforce_result_budget runs, since eviction reads store.kept.
    // Released results are erased outright, not merely opened to eviction.
    store.kept = std::move(kept);
    for (const auto& id : released) {
        erase_result_id(store.full, id);
        erase_result_id(store.light, id);
    }
    enforce_result_budget(store);
    return {};
}

}  // namespace sorvel::grid
