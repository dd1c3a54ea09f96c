// The result grid's commands against the PostgreSQL fixture: server pages with
// sort and filters, submissions in their savepoint, refresh, description and
// restore, and the console schema.

#include "grid_test_support.hpp"

namespace sorvel::testing {
namespace {

// Builds grid_people afresh for each test: ids 1 to 1200, n = id % 7 and g = n * 2, so id 6 has n
// 6 and g 12. The tests name columns by their place in SELECT *, counted from zero: id is 0, name
// 1, n 2 and g 3. Changing the column order or the row count shifts nearly every expected number
// below.
class GridCommands : public GridConsole {
protected:
    // The base must connect the console first, since the fixture SQL runs through it. Ids 7 and
    // 700 hold a literal "%_" in their names, while id 8 has "%x_" as a near miss for the filter
    // test.
    void SetUp() override {
        GridConsole::SetUp();
        ASSERT_FALSE(query("DROP TABLE IF EXISTS grid_people; "
                           "CREATE TABLE grid_people (id serial PRIMARY KEY, name text NOT NULL, n int, "
                           "g int GENERATED ALWAYS AS (n * 2) STORED); "
                           "INSERT INTO grid_people (name, n) SELECT 'person ' || g, g % 7 FROM generate_series(1, 1200) g; "
                           "UPDATE grid_people SET name = 'a %_ b' WHERE id IN (7, 700); "
                           "UPDATE grid_people SET name = 'a %x_ b' WHERE id = 8")
                         .contains("message"));
    }
    // The drop runs on the second connection and needs an exclusive lock on the table. A console
    // transaction that has touched grid_people would make it wait, so tests that open a
    // transaction finish it themselves. The window is removed only afterwards.
    void TearDown() override {
        (void)seen("DROP TABLE IF EXISTS grid_people");
        GridConsole::TearDown();
    }
    // Takes the first cell of each row in reply order, so it needs a statement that selects id
    // first. Cells arrive as JSON strings, which is why ids are compared as text.
    std::vector<std::string> ids(const ReplyJson& statement) {
        std::vector<std::string> out;
        for (const auto& row : statement["rows"]) out.push_back(row[0].get<std::string>());
        return out;
    }
};

// Starts from one unsorted result and reads other pages of it through its page token. Most calls
// reuse the token in `first`, which stays valid through every page read here, including the
// refused ones.
TEST_F(GridCommands, PagesSortsAndFiltersOnTheServer) {
    auto first = statement("SELECT * FROM grid_people");
    ASSERT_EQ(first["page"]["totalRows"], 1200);
    // Skipping 500 rows must give id 501 even though no sort is asked for. The updates in SetUp
    // can move row versions within the table, so this holds only if pages follow the key rather
    // than the physical scan order. The page ends at row 1000 of 1200, hence hasNext.
    auto next = page(first, 500, 500, J("[]"));
    const auto& shown = next["statements"][0];
    // Paging keeps both the page token and the result id. The edit token is the one that changes,
    // as the submission further down shows.
    EXPECT_EQ(shown["page"]["token"], first["page"]["token"]);
    EXPECT_EQ(shown["edit"]["resultId"], first["edit"]["resultId"]);
    EXPECT_EQ(ids(shown).front(), "501");
    EXPECT_EQ(shown["page"]["hasNext"], true);

    // Sorting by g descending puts the rows with n = 6 first, and the second key then picks the
    // lowest id among them. That is id 6, as 6 % 7 = 6.
    auto sorted = page(first, 0, 10, J(R"([{"column": 3, "direction": "desc"}, {"column": 0, "direction": "asc"}])"))["statements"][0];
    EXPECT_EQ(sorted["rows"][0][2], "6");
    EXPECT_EQ(ids(sorted).front(), "6");

    // "contains" matches % and _ as literal characters, case-sensitively.
    auto filtered = page(first, 0, 500, J("[]"), J(R"([{"column": 1, "operator": "contains", "value": "%_"}])"))["statements"][0];
    // Id 8 is what proves the escaping: if either % or _ acted as a wildcard, "a %x_ b" would
    // match as well.
    EXPECT_EQ(ids(filtered), (std::vector<std::string>{"7", "700"}));
    EXPECT_EQ(filtered["page"]["totalRows"], 2);
    // This call passes no filter argument at all, which differs from the empty array in the next
    // one: absent means keep the filters, empty means clear them.
    auto kept = page(filtered, 0, 500, J("[]"))["statements"][0];
    EXPECT_EQ(kept["page"]["totalRows"], 2) << "absent filters keep the page's own";
    auto cleared = page(filtered, 0, 500, J("[]"), J("[]"))["statements"][0];
    EXPECT_EQ(cleared["page"]["totalRows"], 1200);

    // With 1200 rows and a page size of 500 the pages start at 0, 500 and 1000, so offset 5000
    // falls back to 1000, where the last 200 rows are.
    auto last = page(first, 5000, 500, J("[]"))["statements"][0];
    EXPECT_EQ(last["page"]["offset"], 1000) << "an offset beyond the rows gives the last page";

    // Each pair breaks one bound by the smallest step: a limit of 0, a limit of 5001, and an
    // offset one above 1000000000.
    for (auto [offset, limit] : {std::pair<std::uint64_t, std::uint32_t>{0, 0}, {0, 5001}, {1'000'000'001, 10}}) {
        EXPECT_EQ(page(first, offset, limit, J("[]"))["message"],
                  "Page size must be between 1 and 5000 rows and offset at most 1000000000.");
    }
    // Both values sit exactly on their upper bounds and are accepted. All 1200 rows fit in one
    // page of 5000, so the last page is the one at offset 0.
    EXPECT_EQ(page(first, 1'000'000'000, 5000, J("[]"))["statements"][0]["page"]["offset"], 0);
    EXPECT_EQ(page(first, 0, 10, J(R"([{"column": 1, "direction": "asc"}, {"column": 1, "direction": "desc"}])"))["message"],
              "Choose each sort column from this result at most once.");
    // 22P02 is PostgreSQL's code for text that cannot be read as the column's type. The filter
    // value is thus judged by the server, and its code reaches the reply.
    EXPECT_EQ(page(first, 0, 10, J("[]"), J(R"([{"column": 2, "operator": "eq", "value": "abc"}])"))["code"], "22P02");

    // A new page names a new snapshot: the old edit token no longer submits.
    EXPECT_EQ(submit(first, J(R"([{"kind": "delete", "row": 0}])"))["message"],
              "This result is no longer editable. Refresh the result before submitting changes.");
    // Paging is refused while the user's own transaction is open. Rolling back at the end also
    // frees the console for the drop in TearDown.
    ASSERT_FALSE(query("BEGIN").contains("message"));
    EXPECT_EQ(page(first, 0, 10, J("[]"))["message"], "Commit or roll back the active transaction before sorting or paging this result.");
    EXPECT_EQ(finish(false)["state"], "idle");
}

TEST_F(GridCommands, SubmitsEditsAClonedRowAndADeletionThatOthersSeeOnlyAfterCommit) {
    // The trigger fires on UPDATE only, so a batch with one update, one delete and one insert must
    // yield exactly one notice. The function lives in the console session's temporary schema and
    // the trigger goes with the table.
    ASSERT_FALSE(query("CREATE FUNCTION pg_temp.grid_note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "RAISE NOTICE 'changed %', NEW.id; RETURN NEW; END $$; "
                       "CREATE TRIGGER grid_note BEFORE UPDATE ON grid_people FOR EACH ROW EXECUTE FUNCTION pg_temp.grid_note()")
                     .contains("message"));
    auto shown = statement("SELECT * FROM grid_people ORDER BY id");
    ASSERT_EQ(shown["rows"][0][0], "1");
    // Row numbers index the rows as shown, so row 0 is id 1 and row 2 is id 3. The insert leaves
    // out the id so that the sequence supplies it, and passes g as "default" because PostgreSQL
    // accepts no other value for a generated column.
    auto reply = submit(shown, J(R"([
        {"kind": "update", "row": 0, "values": [{"column": 1, "value": {"kind": "value", "value": "it's \"new\""}},
                                                 {"column": 2, "value": {"kind": "null"}}]},
        {"kind": "delete", "row": 2},
        {"kind": "insert", "values": [{"column": 1, "value": {"kind": "value", "value": "clone"}},
                                      {"column": 2, "value": {"kind": "value", "value": "5"}},
                                      {"column": 3, "value": {"kind": "default"}}]}])"));
    ASSERT_TRUE(reply.contains("statements")) << reply.dump();
    const auto& after = reply["statements"][0];
    // The result keeps its identity after a submission but gets a new edit token, so a further
    // submission has to start from `after` rather than `shown`.
    EXPECT_EQ(after["edit"]["resultId"], shown["edit"]["resultId"]);
    EXPECT_NE(after["edit"]["token"], shown["edit"]["token"]);
    EXPECT_EQ(after["rows"][0][1], "it's \"new\"");
    EXPECT_EQ(after["rows"][0][2], nullptr);
    EXPECT_EQ(reply["notices"].dump(), R"(["changed 1"])") << "the trigger's notice reaches the reply";
    // The submission leaves a transaction open with gridPending set. Until finish(true), the
    // second connection still reads the old name and the old count of 1200: one row deleted and
    // one inserted would also give 1200, so the name is the telling check.
    EXPECT_EQ(status().dump(), R"({"state":"transaction","gridPending":true})");
    EXPECT_EQ(seen("SELECT name FROM grid_people WHERE id = 1"), "person 1");
    EXPECT_EQ(seen("SELECT count(*) FROM grid_people"), "1200");

    // Pending grid changes get their own refusal, different from the one for a transaction the
    // user began with BEGIN.
    EXPECT_EQ(page(after, 0, 10, J("[]"))["message"], "Commit or roll back submitted grid changes before disconnecting or changing projects.");
    EXPECT_EQ(finish(true).dump(), R"({"state":"idle","gridPending":false})");
    // In SQL, joining text with NULL gives NULL, so coalesce is needed to tell a null n from a
    // missing name.
    EXPECT_EQ(seen("SELECT name || '/' || coalesce(n::text, 'NULL') FROM grid_people WHERE id = 1"), "it's \"new\"/NULL");
    EXPECT_EQ(seen("SELECT count(*) FROM grid_people WHERE id = 3"), "0");
    // The 1200 fixture rows used up ids 1 to 1200, so the clone gets 1201. Its n of 5 makes g 10.
    EXPECT_EQ(seen("SELECT id::text || '/' || g FROM grid_people WHERE name = 'clone'"), "1201/10") << "the serial key and the generated column";
}

TEST_F(GridCommands, ARowChangedElsewhereUndoesTheWholeBatch) {
    auto shown = statement("SELECT * FROM grid_people ORDER BY id");
    // The second connection commits this at once, so the console's loaded copy of id 2, with n =
    // 2, is out of date. A statement that returns no rows reads as "no rows" through seen().
    EXPECT_EQ(seen("UPDATE grid_people SET n = 99 WHERE id = 2"), "no rows");
    // The valid update stands before the stale delete on purpose: id 1 keeping its old name shows
    // that work already accepted in the batch is undone too.
    auto reply = submit(shown, J(R"([
        {"kind": "update", "row": 0, "values": [{"column": 1, "value": {"kind": "value", "value": "first"}}]},
        {"kind": "delete", "row": 1}])"));
    EXPECT_EQ(reply["message"],
              "This row changed or was deleted since it was loaded. No changes from this submission were applied; refresh the "
              "result and try again.");
    EXPECT_EQ(seen("SELECT name FROM grid_people WHERE id = 1"), "person 1");
    // No transaction was open before the submission, so the failed batch must not leave one
    // behind.
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");

    // Inside the user's own transaction the batch returns to its savepoint and the transaction stays.
    ASSERT_FALSE(query("BEGIN; INSERT INTO grid_people (name) VALUES ('mine')").contains("message"));
    auto again = statement("SELECT * FROM grid_people ORDER BY id");
    // Row 3 of the result is id 4. It is changed elsewhere after the console loaded it, which
    // makes the delete below stale in the same way as before.
    EXPECT_EQ(seen("UPDATE grid_people SET n = 98 WHERE id = 4"), "no rows");
    EXPECT_EQ(submit(again, J(R"([{"kind": "delete", "row": 3}])"))["message"], reply["message"]);
    EXPECT_EQ(status()["state"], "transaction");
    // The check runs through the console because the row "mine" is uncommitted, and the second
    // connection could not see it. A count of 1 shows that undoing the batch did not take the
    // user's earlier insert with it.
    EXPECT_EQ(statement("SELECT count(*) FROM grid_people WHERE name = 'mine'")["rows"][0][0], "1");
    EXPECT_EQ(finish(false)["state"], "idle");
}

// Every case is submitted against the same `shown`. Its edit token has to survive each refusal,
// since the accepted batch at the end uses it too.
TEST_F(GridCommands, RefusesBatchesBeforeAnySqlIsSent) {
    auto shown = statement("SELECT * FROM grid_people ORDER BY id");
    auto oversized = J(R"([{"kind": "insert", "values": [{"column": 1, "value": {"kind": "value", "value": ""}}]}])");
    // The value is filled in here because a literal of 2,000,001 characters would not be practical
    // inside the JSON text.
    oversized[0]["values"][0]["value"]["value"] = std::string(2'000'001, 'x');
    // Row 500 is the first index past the loaded page, whose rows run from 0 to 499, and column 9
    // lies outside 0 to 3. Deleting row 0 after updating it counts as a second use of the same
    // row, although each change would be valid alone.
    const std::pair<ReplyJson, std::string> cases[] = {
        {J("[]"), "Submit between 1 and 5000 row changes at a time."},
        {J(R"([{"kind": "update", "row": 0, "values": [{"column": 1, "value": {"kind": "value", "value": "a"}}]},
              {"kind": "delete", "row": 0}])"), "A changed row must refer to one original result row exactly once."},
        {J(R"([{"kind": "delete", "row": 500}])"), "A changed row must refer to one original result row exactly once."},
        {J(R"([{"kind": "update", "row": 0, "values": []}])"), "The row update has no changed cells."},
        {J(R"([{"kind": "insert", "values": [{"column": 9, "value": {"kind": "null"}}]}])"), "The changed column does not belong to this result."},
        {J(R"([{"kind": "insert", "values": [{"column": 2, "value": {"kind": "null"}}, {"column": 2, "value": {"kind": "null"}}]}])"),
         "A column cannot be changed twice in one row."},
        {J(R"([{"kind": "update", "row": 0, "values": [{"column": 3, "value": {"kind": "value", "value": "4"}}]}])"),
         "g is generated by PostgreSQL and cannot be edited."},
        {J(R"([{"kind": "update", "row": 0, "values": [{"column": 1, "value": {"kind": "null"}}]}])"), "name does not allow NULL."},
        {oversized, "A cell must be smaller than 2 MB and cannot contain a zero byte."},
    };
    // The dump is cut to 200 characters so that a failure on the oversized case does not print two
    // million of them.
    for (const auto& [changes, message] : cases) EXPECT_EQ(submit(shown, changes)["message"], message) << changes.dump().substr(0, 200);
    // An idle state after all the refusals shows that none of them left a transaction open.
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
    // A generated column takes DEFAULT; an insert without values is "DEFAULT VALUES".
    auto accepted = submit(shown, J(R"([{"kind": "update", "row": 0, "values": [{"column": 3, "value": {"kind": "default"}}]},
                                       {"kind": "insert", "values": [{"column": 1, "value": {"kind": "value", "value": "d"}}]}])"));
    EXPECT_TRUE(accepted.contains("statements")) << accepted.dump();
    EXPECT_EQ(finish(false)["state"], "idle");
}

// Follows one sorted and filtered page through refresh, description and restore. `id` names the
// live result in the console, whereas `spec` is the saved description from which a new result can
// be built.
TEST_F(GridCommands, RefreshesDescribesAndRestoresAPagedResult) {
    auto first = statement("SELECT id, name, n FROM grid_people");
    // The filter matches 312 names, and 44 of those have n = 6. Offsets 10 to 14 of the descending
    // sort therefore fall inside one group of equal n, so the order within that group has to be
    // the same on each read.
    auto filtered = page(first, 10, 5, J(R"([{"column": 2, "direction": "desc"}])"), J(R"([{"column": 1, "operator": "contains", "value": "person 1"}])"))["statements"][0];
    const auto id = filtered["edit"]["resultId"].get<std::string>();

    // The new name still contains "person 1" and n is untouched, so the row stays within the
    // filter and keeps its place. That is why the refreshed page can be checked at row 0.
    EXPECT_EQ(seen("UPDATE grid_people SET name = 'person 1 changed' WHERE id = " + filtered["rows"][0][0].get<std::string>()), "no rows");
    auto refreshed = answer(run(ipc::refresh_grid_result(context, windows(), std::nullopt, id)))["statements"][0];
    EXPECT_EQ(refreshed["edit"]["resultId"], id);
    EXPECT_EQ(refreshed["rows"][0][1], "person 1 changed");
    EXPECT_EQ(refreshed["page"]["offset"], 10);

    // The description refers to columns by name where the page call used indexes: column 2 becomes
    // "n" and column 1 becomes "name". The search path is copied from the reply itself because it
    // depends on the server, so only its position is checked.
    auto spec = answer(run(ipc::describe_grid_result(context, windows(), std::nullopt, id)));
    EXPECT_EQ(spec.dump(),
              R"({"sql":"SELECT id, name, n FROM grid_people","boundSql":"SELECT id, name, n FROM \"public\".\"grid_people\"",)"
              R"("searchPath":)" + spec["searchPath"].dump() +
                  R"(,"offset":10,"limit":5,"sort":[{"column":"n","direction":"desc"}],)"
                  R"("filters":[{"column":"name","operator":"contains","value":"person 1","upper":null}]})");
    // Restoring runs the description as a new result: the rows and the total match, but the page
    // token and result id are new and the old id is not taken over.
    auto restored = answer(run(ipc::restore_grid_result(context, windows(), std::nullopt, *model::GridRestoreSpec::from_arg(plain(spec)))));
    const auto& again = restored["statements"][0];
    EXPECT_EQ(again["rows"], refreshed["rows"]);
    EXPECT_EQ(again["page"]["totalRows"], refreshed["page"]["totalRows"]);
    EXPECT_NE(again["page"]["token"], refreshed["page"]["token"]);
    EXPECT_NE(again["edit"]["resultId"], id);

    auto unsafe = spec;
    // The argument reader lets a limit of 0 through, so the refusal comes from the restore
    // command.
    unsafe["limit"] = 0;
    EXPECT_EQ(answer(run(ipc::restore_grid_result(context, windows(), std::nullopt, *model::GridRestoreSpec::from_arg(plain(unsafe)))))["message"],
              "The saved result cannot be restored safely. Run its original query again.");
    // A statement that selects "*" finds its saved columns by name: a renamed sort column is gone.
    auto everything = statement("SELECT * FROM grid_people");
    auto sorted = page(everything, 0, 5, J(R"([{"column": 2, "direction": "desc"}])"))["statements"][0];
    auto saved = answer(run(ipc::describe_grid_result(context, windows(), std::nullopt, sorted["edit"]["resultId"].get<std::string>())));
    EXPECT_EQ(seen("ALTER TABLE grid_people RENAME n TO m"), "no rows");
    EXPECT_EQ(answer(run(ipc::restore_grid_result(context, windows(), std::nullopt, *model::GridRestoreSpec::from_arg(plain(saved)))))["message"],
              "A saved sort column no longer exists. Run the original query again.");
    // The name n has to come back because `spec` and the result behind `id`, both used again
    // below, sort on it.
    EXPECT_EQ(seen("ALTER TABLE grid_people RENAME m TO n"), "no rows");

    // Only the user's SQL is changed, while boundSql still lists id, name and n. The two no longer
    // describe the same query, and restore refuses the pair.
    auto moved = spec;
    moved["sql"] = "SELECT * FROM grid_people";
    EXPECT_EQ(answer(run(ipc::restore_grid_result(context, windows(), std::nullopt, *model::GridRestoreSpec::from_arg(plain(moved)))))["message"],
              "The saved result query does not match its original table reference.");

    ASSERT_FALSE(query("BEGIN").contains("message"));
    EXPECT_EQ(answer(run(ipc::refresh_grid_result(context, windows(), std::nullopt, id)))["message"],
              "Commit or roll back the active transaction before refreshing this result.");
    EXPECT_EQ(answer(run(ipc::restore_grid_result(context, windows(), std::nullopt, *model::GridRestoreSpec::from_arg(plain(spec)))))["message"],
              "Commit or roll back the active transaction before restoring a result.");
    // A result read inside a transaction still gets a result id, but it has no server page to
    // describe, so it cannot be saved for a later restore.
    auto inside = statement("SELECT * FROM grid_people WHERE id = 1");
    EXPECT_EQ(answer(run(ipc::describe_grid_result(context, windows(), std::nullopt, inside["edit"]["resultId"].get<std::string>())))["message"],
              "This result requires running its original query again after restart.");
    EXPECT_EQ(finish(false)["state"], "idle");

    // The console's transaction is finished first, or this drop would wait for its lock. The new
    // table has the same name and the same selected columns but a different identity in the
    // catalog, and that is what refresh notices.
    EXPECT_EQ(seen("DROP TABLE grid_people; CREATE TABLE grid_people (id serial PRIMARY KEY, name text NOT NULL, n int)"), "no rows");
    EXPECT_EQ(answer(run(ipc::refresh_grid_result(context, windows(), std::nullopt, id)))["message"],
              "The table was replaced. Open it again before paging.");
    EXPECT_EQ(answer(run(ipc::refresh_grid_result(context, windows(), std::nullopt, "gone")))["message"],
              "This result's database session has expired. Execute its query again.");
}

// A page read sends its re-check, count and page together: whichever of them fails first still gives its own
// answer, and the page transaction is gone afterwards.
TEST_F(GridCommands, EachFailureOfAPageReadKeepsItsSentenceAndEndsTheTransaction) {
    // `change` is applied by the second connection between loading a result and paging it, and
    // `message` is the expected answer. `undo` must bring back a definition that the already
    // loaded result accepts again.
    struct Case {
        std::string change;
        std::string message;
        std::string undo;
    };
    // LIKE ... INCLUDING ALL gives a table that looks the same but has a new identity. The key
    // cases rely on PostgreSQL naming the new constraint grid_people_pkey by default, since the
    // undo drops it by that name. The added column matters because the result was selected with
    // "*".
    const std::vector<Case> cases = {
        {"ALTER TABLE grid_people RENAME TO grid_people_old; CREATE TABLE grid_people (LIKE grid_people_old INCLUDING ALL)",
         "The table was replaced. Open it again before paging.",
         "DROP TABLE grid_people; ALTER TABLE grid_people_old RENAME TO grid_people"},
        {"CREATE TABLE grid_people_child () INHERITS (grid_people)",
         "The table now has inheritance children. Open an individual child table before paging.",
         "DROP TABLE grid_people_child; ANALYZE grid_people"},  // ANALYZE clears the parent's child flag
        {"ALTER TABLE grid_people DROP CONSTRAINT grid_people_pkey, ADD PRIMARY KEY (id, name)",
         "The primary-key definition changed. Open the table again before paging.",
         "ALTER TABLE grid_people DROP CONSTRAINT grid_people_pkey, ADD PRIMARY KEY (id)"},
        {"ALTER TABLE grid_people ALTER name TYPE varchar",
         "The table or primary-key definition changed. Open it again before paging.",
         "ALTER TABLE grid_people ALTER name TYPE text"},
        {"ALTER TABLE grid_people ADD COLUMN extra int",
         "The result now refers to a replaced table or column definition. Refresh it before editing.",
         "ALTER TABLE grid_people DROP COLUMN extra"},
    };
    for (const auto& c : cases) {
        auto shown = statement("SELECT * FROM grid_people");
        ASSERT_EQ(shown["page"]["totalRows"], 1200) << c.change;
        EXPECT_EQ(seen(c.change), "no rows");
        EXPECT_EQ(page(shown, 500, 500, J("[]"))["message"], c.message) << c.change;
        // The failed read must close its own transaction, as the user opened none.
        EXPECT_EQ(status()["state"], "idle") << c.change;
        EXPECT_EQ(seen(c.undo), "no rows");
        // Paging with the same token after the undo shows that the failure did not discard the
        // result, and also that the undo really restored the table before the next case starts.
        EXPECT_EQ(page(shown, 500, 500, J("[]"))["statements"][0]["page"]["offset"], 500) << c.change;
    }
    // A server error in the count (a filter value the column cannot read), and one in the statement of a first page.
    auto shown = statement("SELECT * FROM grid_people");
    EXPECT_EQ(page(shown, 0, 10, J("[]"), J(R"([{"column": 2, "operator": "eq", "value": "abc"}])"))["code"], "22P02");
    EXPECT_EQ(status()["state"], "idle");
    // 42P01 is PostgreSQL's code for a table that does not exist. Here the very first read fails,
    // before there is any page token.
    EXPECT_EQ(query("SELECT * FROM grid_people_missing")["code"], "42P01");
    EXPECT_EQ(status()["state"], "idle");
    // An offset inside the rows is used as given and not rounded to a multiple of the limit, so
    // 1100 leaves 1200 - 1100 = 100 rows.
    EXPECT_EQ(page(shown, 1100, 500, J("[]"))["statements"][0]["rows"].size(), 100u);
}

TEST_F(GridCommands, SetsTheConsoleSchemaOnBothSessions) {
    ASSERT_FALSE(query("DROP SCHEMA IF EXISTS grid_s CASCADE; CREATE SCHEMA grid_s").contains("message"));
    // The optional separates two requests: an empty string asks for an empty path, and no value
    // asks for the default.
    auto set = [&](std::optional<std::string> path) { return answer(run(ipc::set_search_path(context, windows(), std::nullopt, std::move(path)))); };
    // The reply lists the schemas in effect rather than the text that was sent, so the schema that
    // does not exist is dropped without an error.
    EXPECT_EQ(set("grid_s, public, no_such_schema").dump(), R"(["grid_s","public"])");
    EXPECT_EQ(statement("SELECT current_schema()")["rows"][0][0], "grid_s");
    EXPECT_EQ(set("").dump(), "[]");
    EXPECT_EQ(set(std::nullopt).dump(), R"(["public"])");
    // 8192 characters is the longest accepted path. The accepted one names no existing schema,
    // which is not an error here either.
    EXPECT_EQ(set(std::string(8'193, 'a'))["message"], "Select a valid PostgreSQL search path.");
    EXPECT_FALSE(set(std::string(8'192, 'a')).contains("message"));
    ASSERT_FALSE(query("BEGIN").contains("message"));
    // A path change is refused inside a transaction; PostgreSQL would undo a SET made there if the
    // transaction rolled back.
    EXPECT_EQ(set("public")["message"], "Commit or roll back the active transaction before changing the console schema.");
    EXPECT_EQ(finish(false)["state"], "idle");
    (void)query("DROP SCHEMA grid_s");
}

}  // namespace
}  // namespace sorvel::testing
