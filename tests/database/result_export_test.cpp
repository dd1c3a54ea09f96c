// The result export through the real command table against the PostgreSQL
// fixture: bytes of sent rows, all rows of a live result in the grid's order,
// cancelling, and the refusals. The save dialog answers a chosen path here as
// the shell's GTK dialog would.

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "grid/export_writer.hpp"
#include "support/call_capture.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "grid_test_support.hpp"

namespace sorvel::testing {
namespace {

using namespace std::chrono_literals;

// Each test sets destination and sends an export_result request through export_rows; the dialog
// presenter installed in SetUp answers with that path, and the test compares the reply with the
// bytes on disk. Exports of scope all need the exportToken of a statement reply, so those tests
// run a query first, while selected and loaded exports carry their rows in the request. Several
// tests then look for leftover work files and an idle console, a sign that no transaction stayed
// open.
class ResultExport : public GridConsole {
protected:
    void SetUp() override {
        GridConsole::SetUp();
        // The lock ends with the inner block, before done is called: if the export goes on inside
        // that call, the progress sink locks the same mutex, which is not recursive.
        app.file_dialogs().set_presenter([this](command::FileDialogRequest request, std::function<void(command::FileDialogAnswer)> done) {
            {
                std::lock_guard lock(mutex);
                dialogs.push_back(request);
            }
            // An empty destination sends a default answer without a path, which stands for a
            // dismissed dialog; export_rows then returns null.
            if (destination.empty()) done({});
            else done({command::FileDialogAnswer::Outcome::chosen, destination});
        });
        app.events().set_sink([this](const command::EventTarget& target, std::string_view event, const ReplyJson& payload) {
            if (event != "result-export-progress" || target.window_label != context.window_label) return;
            std::lock_guard lock(mutex);
            progress.push_back(payload);
        });
    }
    ReplyJson export_rows(const ReplyJson& request) {
        return answer(call_command(app, "export_result", {{"request", plain(request)}, {"sessionId", nullptr}}, context.window_label));
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".sorvel-result-")) names.push_back(name);
        }
        return names;
    }

    TempDir folder;
    // The presenter reads it without the mutex, so set it before export_rows and leave it alone
    // while an export runs.
    std::filesystem::path destination;
    // Guards dialogs and progress. In the cancel test the export runs on a second thread while the
    // test polls progress.
    std::mutex mutex;
    std::vector<command::FileDialogRequest> dialogs;
    std::vector<ReplyJson> progress;
};

TEST_F(ResultExport, WritesSentRowsByteForByte) {
    destination = folder / "rows.csv";
    auto reply = export_rows(J(R"({"exportId": "e-1", "scope": "selected", "format": "csv",
                                   "columns": ["a", "b"], "rows": [["x,y", null], ["", 1]]})"));
    // The 19 bytes are 5 for the header, 8 for the first row and 6 for the second, each with its
    // CR LF.
    ASSERT_EQ(reply.dump(), R"({"path":")" + destination.string() + R"(","rows":2,"bytes":19})");
    // A null is an empty field and an empty string is two quotes, so a reader can tell them apart.
    EXPECT_EQ(read_file(destination), "a,b\r\n\"x,y\",\r\n\"\",1\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(destination.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Export Query Results");
    EXPECT_EQ(dialogs[0].suggested_name, "result.csv");

    destination = folder / "rows.json";
    // Without rows the file still names its columns, and as an array they keep the repeated a.
    reply = export_rows(J(R"({"exportId": "e_2", "scope": "loaded", "format": "json", "columns": ["a", "a"], "rows": []})"));
    EXPECT_EQ(reply["rows"], 0);
    EXPECT_EQ(read_file(destination), "{\"columns\":[\"a\",\"a\"],\"rows\":[]}\n");

    destination.clear();
    EXPECT_EQ(export_rows(J(R"({"exportId": "e-3", "scope": "loaded", "format": "csv", "columns": ["a"], "rows": [[1]]})")), nullptr);
    // Taken after the dismissed dialog, which counts too; the refusals that follow must not raise
    // it.
    const auto shown = dialogs.size();
    EXPECT_EQ(export_rows(J(R"({"exportId": "bad.id", "scope": "loaded", "format": "csv", "columns": ["a"], "rows": []})"))["message"],
              "The export identifier is invalid.");
    EXPECT_EQ(export_rows(J(R"({"exportId": "e", "scope": "loaded", "format": "csv", "columns": ["a"], "rows": [[1, 2]]})"))["message"],
              "The selected or loaded export exceeds the 32 MiB limit, or its columns do not match. Use All matching rows for large results.");
    EXPECT_EQ(export_rows(J(R"({"exportId": "e", "scope": "all", "format": "csv", "token": "t", "rows": []})"))["message"],
              "Export all requires the original live result. Execute the query again.");
    EXPECT_EQ(dialogs.size(), shown) << "refused before any dialog";
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ResultExport, ExportsAllMatchingRowsOfAFilteredPagedResultInTheGridsOrder) {
    // n repeats after 13 ids, so sorting by it leaves ties. Half of the rows match the filter, and
    // their text, such as even, "2, needs CSV quoting.
    ASSERT_FALSE(query("DROP TABLE IF EXISTS export_rows; CREATE TABLE export_rows (id int PRIMARY KEY, n int, t text); "
                       "INSERT INTO export_rows SELECT g, g % 13, CASE WHEN g % 2 = 0 THEN 'even, \"' || g ELSE 'odd' END "
                       "FROM generate_series(1, 200000) g")
                     .contains("message"));
    auto first = statement("SELECT * FROM export_rows");
    // The filter and the order belong to this reply, so its token is exported and not that of
    // first. The page asks for 100 rows; the export must still return all 100000 matches.
    auto filtered = page(first, 0, 100, J(R"([{"column": 1, "direction": "desc"}])"),
                         J(R"([{"column": 2, "operator": "contains", "value": "even"}])"))["statements"][0];
    ASSERT_EQ(filtered["page"]["totalRows"], 100000);
    destination = folder / "all.csv";
    auto reply = export_rows({{"exportId", "all-1"}, {"scope", "all"}, {"format", "csv"}, {"token", filtered["exportToken"]}});
    ASSERT_EQ(reply["rows"], 100000) << reply.dump();

    std::ifstream in(destination, std::ios::binary);
    std::string line;
    std::getline(in, line);
    // getline removes only the LF, so the CR stays.
    EXPECT_EQ(line, "id,n,t\r");
    std::string ids;
    while (std::getline(in, line)) {
        if (!ids.empty()) ids += ',';
        // id comes first and is never quoted, so the cut at the first comma holds whatever t
        // contains.
        ids += line.substr(0, line.find(','));
    }
    // Ties in n fall back to id. The list starts 12, 38, 64, all even with n = 12; 25 and 51 also
    // have n = 12 but are odd and filtered out.
    EXPECT_EQ(ids, seen("SELECT string_agg(id::text, ',' ORDER BY n DESC, id) FROM export_rows WHERE strpos(t, 'even') > 0"));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().dump(), R"({"exportId":"all-1","rows":100000,"bytes":)" + std::to_string(reply["bytes"].get<std::uint64_t>()) + "}");
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
    (void)seen("DROP TABLE export_rows");
}

TEST_F(ResultExport, ExportsAllRowsOfAReadOnlyQueryAsJsonTexts) {
    // The trailing semicolon and blanks must not break the statement that the export builds around
    // this text. Two columns share the name b, and NULLIF makes the first of them null in row 2.
    auto shown = statement("SELECT g AS a, NULLIF(g, 2)::text AS b, 'x,\"y' || g AS b FROM generate_series(1, 3) g;  ");
    ASSERT_TRUE(shown.contains("exportToken")) << shown.dump();
    destination = folder / "all.json";
    auto reply = export_rows({{"exportId", "json-1"}, {"scope", "all"}, {"format", "json"}, {"token", shown["exportToken"]}});
    ASSERT_EQ(reply["rows"], 3) << reply.dump();
    // Values are written as the server's text, so the integer 1 becomes a string; only null stays
    // unquoted.
    EXPECT_EQ(read_file(destination), "{\"columns\":[\"a\",\"b\",\"b\"],\"rows\":[[\"1\",\"1\",\"x,\\\"y1\"],[\"2\",null,\"x,\\\"y2\"],"
                                      "[\"3\",\"3\",\"x,\\\"y3\"]]}\n");
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
}

// CSV of all rows comes from the server's COPY; each case's file must hold the bytes the writer's own field
// rule gives for the rows the cursor reads (the JSON export: every value its text or null).
TEST_F(ResultExport, CsvOfAllRowsHoldsTheBytesTheFieldRuleGivesTheCursorsRows) {
    struct Case {
        std::string sql;
        std::string bytes;  // the file, where spelled out
    };
    // Both \. cases stay bare, although PostgreSQL's COPY quotes a \. that stands alone on a CSV
    // line. Quotes are expected around an empty string and around values with a comma, quote, CR
    // or LF, but not for a space, tab or backslash. The last case mixes null and empty: g = 3
    // gives a line with just a comma, g = 6 a comma and two quotes.
    const std::vector<Case> cases = {
        {R"(SELECT '\.'::text AS "only")", "only\r\n\\.\r\n"},
        {R"(SELECT '\.'::text AS a, '\.' AS b)", "a,b\r\n\\.,\\.\r\n"},
        {"SELECT ''::text AS e, NULL::text AS n, ' ' AS s, '\"' AS q, ',' AS c", "e,n,s,q,c\r\n\"\",, ,\"\"\"\",\",\"\r\n"},
        {"SELECT 'line' || chr(10) || 'next' AS lf, 'cr' || chr(13) || 'ret' AS cr, 'both' || chr(13) || chr(10) AS crlf, "
         "chr(10) AS only_lf, 'tab' || chr(9) || 'here' AS tab, 'back\\slash' AS bs",
         "lf,cr,crlf,only_lf,tab,bs\r\n\"line\nnext\",\"cr\rret\",\"both\r\n\",\"\n\",tab\there,back\\slash\r\n"},
        {"SELECT 1 AS \"a \"\"quoted\"\", name\", 2 AS \"new\nline\", 3 AS \"ünï ☃\"", ""},
        {"SELECT '\\x00ff2c22'::bytea AS b, ARRAY['a,b', NULL, 'c\"d', ''] AS arr, ARRAY[[1,2],[3,4]] AS grid, "
         "'{\"k\": [1, \"v,\\\"w\"]}'::json AS j, '{\"k\": 1}'::jsonb AS jb",
         ""},
        {"SELECT 123456789012345678901234567890.000100::numeric AS n, 'NaN'::numeric AS nan, 1e-300::float8 AS tiny, "
         "'-Infinity'::float8 AS inf, true AS t, '2024-02-29 23:59:59.123456+05:30'::timestamptz AS ts, "
         "'1 year 2 mons 3 days 04:05:06.7'::interval AS i, '00000000-0000-0000-0000-00000000002c'::uuid AS u",
         ""},
        {"SELECT 'ünïcödé ☃ 🐘, \"q\"' AS u, repeat('x', 70000) AS long, g AS n FROM generate_series(1, 3) g", ""},
        {"SELECT NULLIF(g % 3, 0) AS maybe, CASE WHEN g % 2 = 0 THEN '' END AS empty_or_null FROM generate_series(1, 300) g", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.sql);
        auto shown = statement(c.sql);
        ASSERT_TRUE(shown.contains("exportToken")) << shown.dump();
        destination = folder / "copied.csv";
        auto csv = export_rows({{"exportId", "csv-" + std::to_string(i)}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}});
        ASSERT_TRUE(csv.contains("rows")) << csv.dump();
        destination = folder / "cursor.json";
        auto json = export_rows({{"exportId", "json-" + std::to_string(i)}, {"scope", "all"}, {"format", "json"}, {"token", shown["exportToken"]}});
        ASSERT_TRUE(json.contains("rows")) << json.dump();

        // JSON keeps null and an empty string apart and knows no CSV quoting, so the expected
        // bytes can be built from it.
        const auto read = nlohmann::json::parse(read_file(folder / "cursor.json"));
        const auto names = read["columns"].get<std::vector<std::string>>();
        std::string expected = grid::encode_csv_header(names);
        for (const auto& row : read["rows"]) {
            for (std::size_t f = 0; f < row.size(); ++f) expected += (f == 0 ? "" : ",") + grid::encode_csv_field(row[f]);
            expected += "\r\n";
        }
        const auto written = read_file(folder / "copied.csv");
        EXPECT_EQ(written, expected);
        // The spelled-out bytes also pin the field rule itself, since expected is made with it;
        // cases without them rely on the rule alone.
        if (!c.bytes.empty()) {
            EXPECT_EQ(written, c.bytes);
        }
        EXPECT_EQ(csv["rows"], json["rows"]);
        EXPECT_EQ(csv["bytes"], written.size());
    }

    // The statement each side ran, as the server saw it: COPY for CSV, the cursor for JSON.
    auto shown = statement("SELECT split_part(current_query(), ' ', 1) AS ran");
    destination = folder / "ran.csv";
    // current_query() is evaluated again by the export, so the row holds the first word of the
    // export's own statement instead of SELECT.
    ASSERT_EQ(export_rows({{"exportId", "ran-csv"}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}})["rows"], 1);
    EXPECT_EQ(read_file(destination), "ran\r\nCOPY\r\n");
    destination = folder / "ran.json";
    ASSERT_EQ(export_rows({{"exportId", "ran-json"}, {"scope", "all"}, {"format", "json"}, {"token", shown["exportToken"]}})["rows"], 1);
    EXPECT_EQ(read_file(destination), "{\"columns\":[\"ran\"],\"rows\":[[\"FETCH\"]]}\n");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
}

// The query is the user's own text: through COPY it still runs read only.
TEST_F(ResultExport, CsvOfAllRowsCannotWriteThroughTheQuery) {
    ASSERT_FALSE(query("DROP TABLE IF EXISTS export_guard; CREATE TABLE export_guard (v int); "
                       "CREATE OR REPLACE FUNCTION export_guard_write() RETURNS int LANGUAGE sql AS "
                       "'INSERT INTO export_guard VALUES (1) RETURNING v'")
                     .contains("message"));
    // The plain run has transaction_read_only off, so the first half is true and the function is
    // not called: the reply gets a token and the table stays empty. In the read-only export the
    // first half is false, so the function runs and tries its INSERT.
    auto shown = statement("SELECT 1 AS v WHERE pg_catalog.current_setting('transaction_read_only') = 'off' OR export_guard_write() = 1");
    ASSERT_TRUE(shown.contains("exportToken")) << shown.dump();
    destination = folder / "guard.csv";
    auto reply = export_rows({{"exportId", "guard"}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}});
    // PostgreSQL's code for a write in a read-only transaction.
    EXPECT_EQ(reply["code"], "25006") << reply.dump();
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(leftovers().empty());
    // Zero covers both runs, the plain one and the export.
    EXPECT_EQ(seen("SELECT count(*) FROM export_guard"), "0");
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
    (void)query("DROP FUNCTION export_guard_write(); DROP TABLE export_guard");
}

TEST_F(ResultExport, AllRowsAreExportedUnderTheSearchPathTheQueryRanUnder) {
    ASSERT_FALSE(query("DROP SCHEMA IF EXISTS export_path CASCADE; CREATE SCHEMA export_path; "
                       "CREATE TABLE export_path.same_name (v text); INSERT INTO export_path.same_name VALUES ('the other schema'); "
                       "DROP TABLE IF EXISTS public.same_name; CREATE TABLE public.same_name (v text); "
                       "INSERT INTO public.same_name VALUES ('public')")
                     .contains("message"));
    (void)statement("SET search_path = export_path, public");
    // The two tables named same_name differ in their text. This token is taken while export_path
    // comes first; afterwards the path is public alone, under which the same query would give
    // public, so the export has to use the earlier path.
    auto shown = statement("SELECT v FROM same_name");
    ASSERT_TRUE(shown.contains("exportToken")) << shown.dump();
    (void)statement("SET search_path = public");
    destination = folder / "path.csv";
    auto reply = export_rows({{"exportId", "path-1"}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}});
    ASSERT_EQ(reply["rows"], 1) << reply.dump();
    EXPECT_EQ(read_file(destination), "v\r\nthe other schema\r\n");
    (void)query("RESET search_path; DROP SCHEMA export_path CASCADE; DROP TABLE public.same_name");
}

TEST_F(ResultExport, ACancelledExportOfAllRowsLeavesTheDestinationAndNoTransaction) {
    // A million rows keep the export running long enough to be cancelled midway.
    ASSERT_FALSE(query("DROP TABLE IF EXISTS export_big; CREATE TABLE export_big (id int PRIMARY KEY, v text); "
                       "INSERT INTO export_big SELECT g, repeat('v', 40) FROM generate_series(1, 1000000) g")
                     .contains("message"));
    auto shown = statement("SELECT * FROM export_big");
    destination = folder / "kept.csv";
    {
        std::ofstream out(destination, std::ios::binary);
        out << "the old export\n";
    }
    auto running = std::async(std::launch::async, [&] {
        return export_rows({{"exportId", "big-1"}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}});
    });
    // Waits up to 2000 times 5 ms, or 10 s, for a first progress event, so that the cancel meets
    // an export under way. The lock is dropped before each sleep to let the sink in.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!progress.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(query("SELECT 1")["message"], "Wait for the running query to finish or cancel it first.");
    // A foreign identifier is answered with false and leaves the export running for the next call
    // to cancel.
    EXPECT_EQ(answer(call_command(app, "cancel_result_export", {{"exportId", "other"}, {"sessionId", nullptr}}, context.window_label)), false);
    EXPECT_EQ(answer(call_command(app, "cancel_result_export", {{"exportId", "big-1"}, {"sessionId", nullptr}}, context.window_label)), true);
    // get() waits for the export to end, so the file checks below cannot race with it.
    EXPECT_EQ(running.get()["message"], "Result export canceled. The destination was not changed.");
    EXPECT_EQ(read_file(destination), "the old export\n");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(status().dump(), R"({"state":"idle","gridPending":false})");
    EXPECT_EQ(statement("SELECT count(*) FROM export_big")["rows"][0][0], "1000000");

    ASSERT_FALSE(query("BEGIN").contains("message"));
    // The token outlives the cancelled export; here the open transaction is the reason for the
    // refusal.
    EXPECT_EQ(export_rows({{"exportId", "big-2"}, {"scope", "all"}, {"format", "csv"}, {"token", shown["exportToken"]}})["message"],
              "Commit or roll back the active transaction before exporting all matching rows. Selected and loaded rows can still be exported.");
    EXPECT_EQ(finish(false)["state"], "idle");
    EXPECT_EQ(export_rows({{"exportId", "big-3"}, {"scope", "all"}, {"format", "csv"}, {"token", "gone"}})["message"],
              "This export session expired. Execute the query again before exporting all rows.");
    EXPECT_EQ(read_file(destination), "the old export\n");
    (void)seen("DROP TABLE export_big");
}

}  // namespace
}  // namespace sorvel::testing
