/*
 * Exercises the store that keeps query results in two queues, full with rows and light without,
 * plus the kept ids and the export recipes. Most tests retain small made-up results and then look
 * at which ids are left and in what order, oldest first. Retaining, releasing and dropping act on
 * the shared store, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "grid/retained_results.hpp"

namespace sorvel::database {
namespace {

// With row_bytes above zero the result holds one row of one cell of that size, enough to steer the
// size limits. Each result gets a fresh token.
grid::RetainedResult result(std::string id, std::size_t row_bytes = 0) {
    grid::RetainedResult r;
    r.sql = "SELECT * FROM t";
    r.edit.result_id = std::move(id);
    r.edit.token = grid::new_result_token();
    if (row_bytes > 0) {
        r.rows.emplace_back();
        r.rows.back().emplace_back(std::string(row_bytes, 'x'));
    }
    return r;
}

std::vector<std::string> ids(const std::deque<grid::RetainedResult>& queue) {
    std::vector<std::string> out;
    for (const auto& e : queue) out.push_back(e.edit.result_id);
    return out;
}

TEST(ResultToken, FortyEightHexDigits) {
    const std::regex hex("^[0-9a-f]{48}$");
    const auto a = grid::new_result_token();
    EXPECT_TRUE(std::regex_match(a, hex)) << a;
    EXPECT_NE(a, grid::new_result_token());
}

TEST(Retain, ReplacesSameIdAndMovesItToTheBack) {
    grid::RetainedResults store;
    grid::retain_result(store, result("a", 10));
    grid::retain_result(store, result("b", 10));
    // The second "a" replaces the first and counts as the newest, so the order turns from a, b to
    // b, a.
    grid::retain_result(store, result("a", 20));
    EXPECT_EQ(ids(store.full), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ids(store.light), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(store.light.back().rows.empty());
    // 20 bytes rather than 10 shows that the rows are the new ones, not the old ones moved.
    EXPECT_EQ(store.full.back().rows.at(0).at(0)->size(), 20u);
}

TEST(Retain, TenUnkeptResultsLeaveTheEightNewest) {
    grid::RetainedResults store;
    for (int i = 0; i < 10; ++i) grid::retain_result(store, result("r" + std::to_string(i), 100));
    EXPECT_EQ(store.full.size(), 8u);
    EXPECT_EQ(store.light.size(), 8u);
    // r0 and r1 were pushed out, leaving r2 to r9.
    EXPECT_EQ(store.full.front().edit.result_id, "r2");
}

TEST(Retain, KeptResultsSurviveAndReleaseRemovesBothCopies) {
    grid::RetainedResults store;
    grid::retain_result(store, result("keep", 10));
    ASSERT_TRUE(grid::manage_results(store, std::vector<std::string>{"keep"}, {}));
    for (int i = 0; i < 20; ++i) grid::retain_result(store, result("r" + std::to_string(i), 10));
    EXPECT_EQ(store.full.front().edit.result_id, "keep");
    // The kept result does not use up one of the eight places: it stands beside r12 to r19, which
    // makes nine.
    EXPECT_EQ(store.full.size(), 9u);
    // Releasing an id does not return it to the unkept results; it disappears from both queues at
    // once.
    ASSERT_TRUE(grid::manage_results(store, {}, std::vector<std::string>{"keep"}));
    EXPECT_EQ(ids(store.full).front(), "r12");
    EXPECT_FALSE(grid::find_result_by_id(store, "keep"));
    EXPECT_TRUE(store.kept.empty());
}

TEST(Retain, LargeUnkeptResultsLoseFullCopiesFirst) {
    grid::RetainedResults store;
    grid::retain_result(store, result("a", 12'000'000));
    grid::retain_result(store, result("b", 12'000'000));
    // Three results would hold 36,000,000 bytes, too many for unkept results, while two hold
    // 24,000,000 and fit. The oldest goes, from both queues.
    grid::retain_result(store, result("c", 12'000'000));
    EXPECT_EQ(ids(store.full), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(ids(store.light), (std::vector<std::string>{"b", "c"}));
}

TEST(Budget, UnkeptAndKeptLimits) {
    grid::RetainedResults store;
    EXPECT_TRUE(grid::check_result_budget(store, result("a", 1'000'000)));
    // 33 MiB in a single unkept result is refused before anything is stored.
    EXPECT_EQ(grid::check_result_budget(store, result("a", 33 * 1024 * 1024)).error(), grid::unkept_budget_sentence);
    grid::retain_result(store, result("k", 10));
    ASSERT_TRUE(grid::manage_results(store, std::vector<std::string>{"k"}, {}));
    // The id decides which limit applies: "k" is kept, so 100 MiB passes, though an unkept result
    // is refused at 33 MiB.
    EXPECT_TRUE(grid::check_result_budget(store, result("k", 100 * 1024 * 1024)));
    EXPECT_EQ(grid::check_result_budget(store, result("k", 129 * 1024 * 1024)).error(), grid::kept_budget_sentence);
}

TEST(Manage, Refusals) {
    grid::RetainedResults store;
    grid::retain_result(store, result("a"));
    // An id of 129 characters gets the same refusal as a list of 129 ids.
    EXPECT_EQ(grid::manage_results(store, {}, std::vector<std::string>{std::string(129, 'x')}).error(),
              grid::too_many_results_sentence);
    EXPECT_EQ(grid::manage_results(store, std::vector<std::string>(129, "a"), {}).error(), grid::too_many_results_sentence);
    EXPECT_EQ(grid::manage_results(store, std::vector<std::string>{"a"}, std::vector<std::string>{"a"}).error(),
              grid::retain_and_release_sentence);
    EXPECT_EQ(grid::manage_results(store, std::vector<std::string>{"gone"}, {}).error(), grid::result_expired_sentence);
    // "a" exists and was named in a refused call, yet nothing was marked as kept: a refusal leaves
    // the store unchanged.
    EXPECT_TRUE(store.kept.empty());
    EXPECT_TRUE(grid::manage_results(store, {}, {}));
    EXPECT_EQ(store.light.size(), 1u);
}

TEST(Lookups, ByPageTokenAndSnapshotToken) {
    grid::RetainedResults store;
    auto paged = result("p", 5);
    paged.page = grid::ResultPage{"page-token", 0, 500, 1, false, {}, {}};
    // The page token and the snapshot token are separate: the first finds the paging session, the
    // second removes the full copy.
    const auto snapshot = paged.edit.token;
    grid::retain_result(store, paged);
    EXPECT_EQ(grid::find_paging_session(store, "page-token")->edit.result_id, "p");
    EXPECT_EQ(grid::find_paging_session(store, "other").error(), grid::paging_expired_sentence);
    grid::remove_results_by_token(store, snapshot);
    EXPECT_TRUE(store.full.empty());
    // The light copy outlives the removal by snapshot token.
    EXPECT_EQ(store.light.size(), 1u);
    store.grid_pending = true;
    EXPECT_EQ(grid::check_no_pending_grid_changes(store).error(), grid::pending_grid_changes_sentence);
    // Dropping the full copies also ends the pending state, so the check passes again.
    grid::drop_full_copies(store);
    EXPECT_TRUE(grid::check_no_pending_grid_changes(store));
}

TEST(ExportRecipes, EvictOldestAndRefuseOversized) {
    grid::RetainedResults store;
    std::string first;
    for (int i = 0; i < 129; ++i) {
        // Each recipe counts 15 bytes: 6 for "public", 1 for "a" and 8 for "SELECT 1".
        auto token = grid::store_export_recipe(store, {"", "public", {"a"}, {}, "SELECT 1"});
        ASSERT_TRUE(token);
        if (i == 0) first = *token;
    }
    EXPECT_EQ(store.export_recipes.size(), 128u);
    EXPECT_NE(store.export_recipes.front().first, first);
    // One byte above 16 MiB is too large for a recipe on its own, so evicting others cannot help.
    auto huge = grid::store_export_recipe(store, {"", "", {}, {}, std::string(16'777'217, 's')});
    EXPECT_EQ(huge.error(), grid::recipe_too_large_sentence);
    // 128 recipes of 15 bytes: room for 16,777,000 more leaves the 14 newest.
    ASSERT_TRUE(grid::store_export_recipe(store, {"", "", {}, {}, std::string(16'777'000, 's')}));
    // Of 16,777,216 bytes the new recipe leaves 216, room for 14 old ones at 15 bytes (210); with
    // the new one that makes 15.
    EXPECT_EQ(store.export_recipes.size(), 15u);
}

}  // namespace
}  // namespace sorvel::database
