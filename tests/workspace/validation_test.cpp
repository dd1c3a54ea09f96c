// Each limit of a stored workspace: under it passes, at it as stated, one
// over fails with the limit's sentence.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "workspace/validation.hpp"

namespace sorvel::workspace {
namespace {

using model::WorkspaceState;
using Mutate = std::function<void(WorkspaceState&)>;

// One row of a table below: run() applies mutate to a fresh small workspace and compares the
// answer of the validation with sentence. The text must match in full, so a row shows which check
// answered and not merely that some check failed. name goes into the failure message, since rows
// share the same assertions.
struct Case {
    const char* name;
    Mutate mutate;
    const char* sentence;  // nullptr: accepted
};

// 2,097,152 bytes. Rows pair mib2, which must pass, with mib2 + 1, which must fail, so the limit
// is inclusive and counted in bytes.
constexpr std::size_t mib2 = 2 * 1024 * 1024;

// These two helpers index without a bounds check, so the workspace must still have a project, and
// that project a tab. Mutations call them anew for each access instead of keeping the reference,
// because adding to a list can move its elements.
model::ProjectWorkspace& first(WorkspaceState& w) { return w.projects[0]; }
model::ProjectTab& first_tab(WorkspaceState& w) { return w.projects[0].tabs[0]; }

// count is a number of units, not of bytes: "é" takes two bytes in UTF-8, so 120 repeats make 240
// bytes. That is how the name cases tell a limit in characters from one in bytes. A count of 0
// gives the empty string.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// Replaces the projects instead of adding to them, so count is the exact total, with the distinct
// ids "p1", "p2" and so on. The active project is set to "p1" so that it belongs to the list
// whenever there is one. With count 0 it belongs to nothing, and the expected sentence is still
// the one about the count, which therefore has to win over the active project check.
Mutate projects(std::size_t count) {
    return [count](WorkspaceState& w) {
        w.projects.clear();
        for (std::size_t i = 0; i < count; ++i) w.projects.push_back(testing::project("p" + std::to_string(i + 1)));
        w.active_project_id = "p1";
    };
}

// count is the total including the tab "t1" that the small workspace already has, hence the loop
// from 1: tabs(256) adds 255 tabs, "t2" to "t256". Counts 0 and 1 both leave the project as it
// was, so the cases without tabs clear the list themselves.
Mutate tabs(std::size_t count) {
    return [count](WorkspaceState& w) {
        for (std::size_t i = 1; i < count; ++i) first(w).tabs.push_back(testing::tab("t" + std::to_string(i + 1)));
    };
}

// Adds count profiles to those in the project. The cases at 1,000 and 1,001 hit the limit exactly
// because the small workspace starts without profiles. The ids "s0", "s1" and so on are distinct,
// so that only the number can be refused.
Mutate profiles(std::size_t count) {
    return [count](WorkspaceState& w) {
        for (std::size_t i = 0; i < count; ++i) first(w).profiles.push_back(testing::profile("s" + std::to_string(i)));
    };
}

// The defaults form an acceptable entry, so a case replaces just the field it is about and the
// others cannot cause the failure. The same entry is added count times: equal entries are allowed
// in a history. The lambda captures copies because it runs long after this function has returned.
Mutate history(std::size_t count, std::string sql = "SELECT 1", std::string time = "12:00", double duration = 1) {
    return [=](WorkspaceState& w) {
        for (std::size_t i = 0; i < count; ++i) first(w).history.push_back({sql, time, duration});
    };
}

// NaN is worth its own case: it compares false with both bounds, so a check that only asks whether
// the width is below 180 or above 640 would let it through.
Mutate sidebar(double width) {
    return [width](WorkspaceState& w) { first(w).sidebar_width = width; };
}

// A cache for the data source "pg", which the project has.
Mutate cache(std::function<void(model::ProjectSchemaCache&)> fill) {
    // The profile has to be there, because validation drops a cache whose key names no profile of
    // the project, and then none of the limits on its contents would be tested. The key "pg" below
    // must stay equal to this profile's id.
    return [fill](WorkspaceState& w) {
        first(w).profiles.push_back(testing::profile("pg"));
        model::ProjectSchemaCache c;
        // A target is set before fill runs because an empty one is refused. fill can then change
        // the single part its case is about, or overwrite the target itself.
        c.target = "postgres@localhost:5432/postgres";
        fill(c);
        first(w).schema_cache["pg"] = std::move(c);
    };
}

// With the defaults this is an acceptable table without columns. Columns are named "c0", "c1" and
// so on, and each adds its name and type to the size of the cache, which matters for the cases
// near the 8 MiB limit.
model::TableInfo table(std::string name, std::size_t columns = 0, std::string kind = "table") {
    model::TableInfo t;
    t.schema = "public";
    t.name = std::move(name);
    t.kind = std::move(kind);
    for (std::size_t i = 0; i < columns; ++i) {
        model::ColumnInfo column;
        column.name = "c" + std::to_string(i);
        column.data_type = "int4";
        t.columns.push_back(std::move(column));
    }
    return t;
}

// A set of edits that passes as it stands. Its parts depend on each other: every original row
// needs as many cells as there are columns, and a delete or update must name a row found in
// originals. A case that changes one part has to adjust the others, or it fails for a different
// reason than its name says. Sets added to the same tab get distinct ids through the parameter.
model::RecoveredGridEdits edits(std::string id = "e1") {
    model::RecoveredGridEdits e;
    e.id = std::move(id);
    e.sql = "SELECT * FROM public.t";
    e.schema = "public";
    e.table = "t";
    e.columns = {"a", "b"};
    // Row 0 with one cell for each of the columns "a" and "b". The delete below refers to this
    // key; a delete of row 7, which has no original, is refused.
    e.originals[0] = {1, 2};
    e.changes.push_back(model::GridRowDelete{0});
    return e;
}

// Builds the edits anew on each run and lets change alter them before they are added to the first
// tab, so each case starts from an acceptable set and deviates in one respect.
Mutate with_edits(std::function<void(model::RecoveredGridEdits&)> change) {
    return [change](WorkspaceState& w) {
        auto e = edits();
        change(e);
        first_tab(w).recovered_edits.push_back(std::move(e));
    };
}

// The smallest recipe that passes: the caption is required, and the fields left alone here may be
// absent. Absent and empty differ, since a case that sets original_sql to the empty text is
// refused. The id is a parameter because it must be unique over all tabs of a project.
model::PinnedResultRecipe pinned(std::string id) {
    model::PinnedResultRecipe r;
    r.id = std::move(id);
    r.caption = "Rows";
    r.sql = "SELECT * FROM t";
    return r;
}

Mutate with_pinned(std::function<void(model::PinnedResultRecipe&)> change) {
    return [change](WorkspaceState& w) {
        auto r = pinned("r1");
        change(r);
        first_tab(w).pinned_result_recipes.push_back(std::move(r));
    };
}

// Deals the recipes out in turn, even numbers to the first tab and odd ones to "t2". With 129 the
// tabs get 65 and 64, each far below 128, so the refusal can only come from a count over the whole
// project. The ids differ, which keeps the check for duplicates, answered by the same sentence,
// out of it.
Mutate pinned_over_tabs(std::size_t count) {
    return [count](WorkspaceState& w) {
        first(w).tabs.push_back(testing::tab("t2"));
        for (std::size_t i = 0; i < count; ++i) {
            first(w).tabs[i % 2].pinned_result_recipes.push_back(pinned("r" + std::to_string(i)));
        }
    };
}

const std::string name120 = repeat("é", 120);  // 240 bytes, 120 characters
const std::string name121 = repeat("é", 121);
// One byte per character, so the length is the same however it is counted. The name strings above
// are the ones that tell bytes from characters.
const std::string id512 = std::string(512, 'i');
const std::string id513 = std::string(513, 'i');

// The sentences are compared as whole strings, so a change of wording in the validation has to be
// made here too. Those missing from this list are written out in the rows that expect them.
const char* const versions = "This project workspace version is not supported.";
const char* const project_count = "A workspace must contain between 1 and 100 projects.";
const char* const project_id = "A project has an invalid or duplicate identifier.";
const char* const project_name = "Project names must contain between 1 and 120 characters.";
// Shared by many limits of the schema cache. The sentence does not tell which one was exceeded, so
// a row that expects it should break one limit only. The same holds for edits_invalid and
// pinned_settings.
const char* const metadata = "A project contains invalid or oversized database metadata.";
const char* const tab_count = "A project may contain at most 256 SQL tabs.";
const char* const tab_invalid = "A SQL tab has an invalid name or duplicate identifier.";
const char* const tab_document = "SQL tabs exceed the 2 MiB document limit.";
const char* const tab_schema = "A SQL tab has an invalid schema name.";
const char* const tab_path = "A SQL tab has an invalid file path.";
const char* const active_tab = "The active SQL tab does not belong to its project.";
const char* const history_invalid = "A project contains invalid or oversized SQL history.";
const char* const width = "The database sidebar width must be between 180 and 640 pixels.";
const char* const active_project = "The active project does not belong to this workspace.";
const char* const edits_invalid = "Recovered row edits contain invalid or oversized data.";
const char* const pinned_count = "A project may restore at most 128 distinct pinned results.";
const char* const pinned_settings = "A pinned result contains invalid or oversized restoration settings.";
const char* const restore = "The saved result cannot be restored safely. Run its original query again.";

// "version 1" changes nothing: it shows that the small workspace passes, on which the other rows
// rest. Rows that change a project's id change the active id with it, or a good id would fail the
// active project check. Identifiers are compared by case, so "P1" may stand beside "p1". The
// literal with U+0085 is split before "b" because a hex escape takes in every hex digit that
// follows and would swallow the letter.
const Case workspace_cases[] = {
    {"version 1", [](WorkspaceState&) {}, nullptr},
    {"version 0", [](WorkspaceState& w) { w.version = 0; }, versions},
    {"version 2", [](WorkspaceState& w) { w.version = 2; }, versions},
    {"no projects", projects(0), project_count},
    {"99 projects", projects(99), nullptr},
    {"100 projects", projects(100), nullptr},
    {"101 projects", projects(101), project_count},
    {"unknown active project", [](WorkspaceState& w) { w.active_project_id = "nope"; }, active_project},
    {"project id 512 bytes", [](WorkspaceState& w) { first(w).id = w.active_project_id = id512; }, nullptr},
    {"project id 513 bytes", [](WorkspaceState& w) { first(w).id = w.active_project_id = id513; }, project_id},
    {"project id blank", [](WorkspaceState& w) { first(w).id = w.active_project_id = " \t"; }, project_id},
    {"project id control", [](WorkspaceState& w) { first(w).id = w.active_project_id = "a\x01"; }, project_id},
    {"project ids by case", [](WorkspaceState& w) { w.projects.push_back(testing::project("P1")); }, nullptr},
    {"project ids equal", [](WorkspaceState& w) { w.projects.push_back(testing::project("p1")); }, project_id},
    {"name 119 characters", [](WorkspaceState& w) { first(w).name = repeat("é", 119); }, nullptr},
    {"name 120 characters", [](WorkspaceState& w) { first(w).name = name120; }, nullptr},
    {"name 121 characters", [](WorkspaceState& w) { first(w).name = name121; }, project_name},
    {"name of spaces", [](WorkspaceState& w) { first(w).name = "   "; }, project_name},
    {"name with U+0085", [](WorkspaceState& w) { first(w).name = "a\xC2\x85" "b"; }, project_name},
    {"999 profiles", profiles(999), nullptr},
    {"1000 profiles", profiles(1000), nullptr},
    {"1001 profiles", profiles(1001), "Connection profiles exceed the 1,000 profile limit."},
    {"profile id 512", [](WorkspaceState& w) { first(w).profiles.push_back(testing::profile(id512)); }, nullptr},
    {"profile id 513", [](WorkspaceState& w) { first(w).profiles.push_back(testing::profile(id513)); },
     "A saved profile has an invalid identifier."},
    {"255 tabs", tabs(255), nullptr},
    {"256 tabs", tabs(256), nullptr},
    {"257 tabs", tabs(257), tab_count},
    {"no tabs, empty active tab", [](WorkspaceState& w) { first(w).tabs.clear(); first(w).active_tab_id.clear(); }, nullptr},
    {"no tabs, active tab named", [](WorkspaceState& w) { first(w).tabs.clear(); }, active_tab},
    {"unknown active tab", [](WorkspaceState& w) { first(w).active_tab_id = "t9"; }, active_tab},
    {"999 history entries", history(999), nullptr},
    {"1000 history entries", history(1000), nullptr},
    {"1001 history entries", history(1001), history_invalid},
    {"history SQL 2 MiB", history(1, std::string(mib2, 'x')), nullptr},
    {"history SQL over 2 MiB", history(1, std::string(mib2 + 1, 'x')), history_invalid},
    {"history time 120 bytes", history(1, "x", std::string(120, '1')), nullptr},
    {"history time 121 bytes", history(1, "x", std::string(121, '1')), history_invalid},
    {"history duration 0", history(1, "x", "t", 0), nullptr},
    {"history duration -1", history(1, "x", "t", -1), history_invalid},
    {"history duration NaN", history(1, "x", "t", std::nan("")), history_invalid},
    {"sidebar 180", sidebar(180), nullptr},
    {"sidebar 640", sidebar(640), nullptr},
    {"sidebar 179.5", sidebar(179.5), width},
    {"sidebar 640.5", sidebar(640.5), width},
    {"sidebar NaN", sidebar(std::nan("")), width},
    {"sidebar infinite", sidebar(std::numeric_limits<double>::infinity()), width},
};

// Rows on the tab's id also change the active tab, for the same reason as with projects. An empty
// schema name passes while an empty path does not, and the longest path is the slash plus 4,095
// characters. Rows that change the number of columns resize original row 0 to match. The row loops
// write row 0 again, so 5,000 passes give exactly 5,000 rows. Five sets with 2 MiB of SQL make 10
// MiB in one tab, although each set alone is within its limit.
const Case tab_cases[] = {
    {"tab id 512", [](WorkspaceState& w) { first_tab(w).id = first(w).active_tab_id = id512; }, nullptr},
    {"tab id 513", [](WorkspaceState& w) { first_tab(w).id = first(w).active_tab_id = id513; }, tab_invalid},
    {"tab ids equal", [](WorkspaceState& w) { first(w).tabs.push_back(testing::tab("t1")); }, tab_invalid},
    {"tab name 120", [](WorkspaceState& w) { first_tab(w).name = name120; }, nullptr},
    {"tab name 121", [](WorkspaceState& w) { first_tab(w).name = name121; }, tab_invalid},
    {"session id 512", [](WorkspaceState& w) { first_tab(w).database_session_id = id512; }, nullptr},
    {"session id 513", [](WorkspaceState& w) { first_tab(w).database_session_id = id513; }, tab_invalid},
    {"sql 2 MiB", [](WorkspaceState& w) { first_tab(w).sql = std::string(mib2, 'x'); }, nullptr},
    {"sql over 2 MiB", [](WorkspaceState& w) { first_tab(w).sql = std::string(mib2 + 1, 'x'); }, tab_document},
    {"saved sql over 2 MiB", [](WorkspaceState& w) { first_tab(w).saved_sql = std::string(mib2 + 1, 'x'); },
     tab_document},
    {"schema 512", [](WorkspaceState& w) { first_tab(w).schema_name = std::string(512, 's'); }, nullptr},
    {"schema 513", [](WorkspaceState& w) { first_tab(w).schema_name = std::string(513, 's'); }, tab_schema},
    {"schema empty", [](WorkspaceState& w) { first_tab(w).schema_name = ""; }, nullptr},
    {"path /", [](WorkspaceState& w) { first_tab(w).path = "/"; }, nullptr},
    {"path 4096", [](WorkspaceState& w) { first_tab(w).path = "/" + std::string(4095, 'p'); }, nullptr},
    {"path 4097", [](WorkspaceState& w) { first_tab(w).path = "/" + std::string(4096, 'p'); }, tab_path},
    {"path relative", [](WorkspaceState& w) { first_tab(w).path = "q.sql"; }, tab_path},
    {"path empty", [](WorkspaceState& w) { first_tab(w).path = ""; }, tab_path},
    {"127 edit sets", [](WorkspaceState& w) { for (int i = 0; i < 127; ++i) first_tab(w).recovered_edits.push_back(edits("e" + std::to_string(i))); }, nullptr},
    {"128 edit sets", [](WorkspaceState& w) { for (int i = 0; i < 128; ++i) first_tab(w).recovered_edits.push_back(edits("e" + std::to_string(i))); }, nullptr},
    {"129 edit sets", [](WorkspaceState& w) { for (int i = 0; i < 129; ++i) first_tab(w).recovered_edits.push_back(edits("e" + std::to_string(i))); }, edits_invalid},
    {"edits without columns", with_edits([](auto& e) { e.columns.clear(); e.originals[0].clear(); }), edits_invalid},
    {"edits 1600 columns", with_edits([](auto& e) { e.columns.assign(1600, "c"); e.originals[0].assign(1600, 0); }), nullptr},
    {"edits 1601 columns", with_edits([](auto& e) { e.columns.assign(1601, "c"); e.originals[0].assign(1601, 0); }), edits_invalid},
    {"edits without changes", with_edits([](auto& e) { e.changes.clear(); }), edits_invalid},
    {"edits 5000 changes", with_edits([](auto& e) { e.changes.assign(5000, model::GridRowDelete{0}); }), nullptr},
    {"edits 5001 changes", with_edits([](auto& e) { e.changes.assign(5001, model::GridRowDelete{0}); }), edits_invalid},
    {"edits 5000 rows", with_edits([](auto& e) { for (std::uint64_t r = 0; r < 5000; ++r) e.originals[r] = {1, 2}; }), nullptr},
    {"edits 5001 rows", with_edits([](auto& e) { for (std::uint64_t r = 0; r < 5001; ++r) e.originals[r] = {1, 2}; }), edits_invalid},
    {"edits short original row", with_edits([](auto& e) { e.originals[0] = {1}; }), edits_invalid},
    {"edits empty table", with_edits([](auto& e) { e.table.clear(); }), edits_invalid},
    {"edits delete of unknown row", with_edits([](auto& e) { e.changes = {model::GridRowDelete{7}}; }), edits_invalid},
    {"edits update cell at last column", with_edits([](auto& e) { e.changes = {model::GridRowUpdate{0, {{1, {}}}}}; }), nullptr},
    {"edits update cell past columns", with_edits([](auto& e) { e.changes = {model::GridRowUpdate{0, {{2, {}}}}}; }), edits_invalid},
    {"edits insert with too many cells", with_edits([](auto& e) { e.changes = {model::GridRowInsert{{{0, {}}, {1, {}}, {1, {}}}}}; }), edits_invalid},
    {"edits over 8 MiB in one tab",
     [](WorkspaceState& w) { for (int i = 0; i < 5; ++i) { auto e = edits("e" + std::to_string(i)); e.sql = std::string(mib2, 'x'); first_tab(w).recovered_edits.push_back(e); } },
     edits_invalid},
    {"edits over 8 MiB in one project",
     [](WorkspaceState& w) {
         // The second tab is needed to reach the project's limit without reaching that of a tab,
         // which is answered by edits_invalid.
         first(w).tabs.push_back(testing::tab("t2"));
         // Three sets go to each tab: 3 × 2,097,052 = 6,291,156 bytes of SQL, below the 8,388,608
         // of 8 MiB. Together the six hold 12,582,312 bytes, so only the sum over the project is
         // too large.
         for (int i = 0; i < 6; ++i) { auto e = edits("e" + std::to_string(i)); e.sql = std::string(mib2 - 100, 'x'); first(w).tabs[i % 2].recovered_edits.push_back(e); }
     },
     "Recovered row edits exceed the 8 MiB project limit."},
};

// A password may be absent, null or empty in a target; any text in it, or in the SSH password or
// passphrase, is refused. The target of 16,385 spaces is no connection either, yet the size
// sentence is expected, so the size is judged before the content. In the last row, 2,000,001 bytes
// are still under the 2 MiB allowed for pinned SQL, so the answer has to come from the checks of
// the spec.
const Case pinned_cases[] = {
    {"127 pinned over two tabs", pinned_over_tabs(127), nullptr},
    {"128 pinned over two tabs", pinned_over_tabs(128), nullptr},
    {"129 pinned over two tabs", pinned_over_tabs(129), pinned_count},
    {"pinned id used in another tab",
     [](WorkspaceState& w) { first(w).tabs.push_back(testing::tab("t2")); first(w).tabs[0].pinned_result_recipes.push_back(pinned("r")); first(w).tabs[1].pinned_result_recipes.push_back(pinned("r")); },
     pinned_count},
    {"caption 1024", with_pinned([](auto& r) { r.caption = std::string(1024, 'c'); }), nullptr},
    {"caption 1025", with_pinned([](auto& r) { r.caption = std::string(1025, 'c'); }), pinned_settings},
    {"caption empty", with_pinned([](auto& r) { r.caption.clear(); }), pinned_settings},
    {"pinned sql 2 MiB", with_pinned([](auto& r) { r.sql = std::string(mib2, 'x'); }), nullptr},
    {"pinned sql over 2 MiB", with_pinned([](auto& r) { r.sql = std::string(mib2 + 1, 'x'); }), pinned_settings},
    {"original sql empty", with_pinned([](auto& r) { r.original_sql = ""; }), pinned_settings},
    {"title 121", with_pinned([](auto& r) { r.title = name121; }), pinned_settings},
    {"restore reason 4096", with_pinned([](auto& r) { r.restore_reason = std::string(4096, 'r'); }), nullptr},
    {"restore reason 4097", with_pinned([](auto& r) { r.restore_reason = std::string(4097, 'r'); }), pinned_settings},
    {"target without passwords", with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","tls":"prefer"})"; }), nullptr},
    {"target with null password", with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","password":null,"tls":"prefer"}  )"; }), nullptr},
    {"target with empty password", with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","password":"","tls":"prefer"})"; }), nullptr},
    // The window's connection identity: every secret written as the empty text.
    {"target as the window writes it",
     with_pinned([](auto& r) { r.source_target = R"({"name":"","host":"h","port":5432,"database":"d","user":"u","password":"","credentialSources":null,"tls":"prefer","readOnly":false,"channelBinding":"prefer","searchPath":null,"sslRootCert":null,"ssh":{"enabled":true,"host":"b","port":22,"user":"u","auth":"key","privateKey":null,"password":"","passphrase":"","knownHostsPath":null,"hostKeyFingerprint":null,"agentSocketPath":null}})"; }),
     nullptr},
    {"target with a password", with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","password":"pw","tls":"prefer"})"; }),
     "Pinned result settings must not contain connection passwords."},
    {"target with SSH password",
     with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","tls":"prefer","ssh":{"enabled":true,"host":"b","port":22,"user":"u","auth":"password","password":"pw","passphrase":""}})"; }),
     "Pinned result settings must not contain connection passwords."},
    {"target with SSH passphrase",
     with_pinned([](auto& r) { r.source_target = R"({"name":"a","host":"h","port":5432,"database":"d","user":"u","tls":"prefer","ssh":{"enabled":true,"host":"b","port":22,"user":"u","auth":"key","password":null,"passphrase":"x"}})"; }),
     "Pinned result settings must not contain connection passwords."},
    {"target not a connection", with_pinned([](auto& r) { r.source_target = "[1,2"; }),
     "A pinned result contains an invalid connection identity."},
    {"target over 16 KiB", with_pinned([](auto& r) { r.source_target = std::string(16'385, ' '); }),
     "A pinned result contains an oversized connection identity."},
    {"spec of a single-table SELECT",
     with_pinned([](auto& r) { r.spec = model::GridRestoreSpec{"SELECT * FROM t", "SELECT * FROM \"public\".\"t\"", "public", 0, 10, {}, {}}; }), nullptr},
    {"spec of a join",
     with_pinned([](auto& r) { r.spec = model::GridRestoreSpec{"SELECT * FROM a JOIN b ON true", "SELECT * FROM a JOIN b ON true", "public", 0, 10, {}, {}}; }), restore},
    {"spec with limit 0", with_pinned([](auto& r) { r.spec = model::GridRestoreSpec{r.sql, r.sql, "public", 0, 0, {}, {}}; }), restore},
    {"spec with limit 5001", with_pinned([](auto& r) { r.spec = model::GridRestoreSpec{r.sql, r.sql, "public", 0, 5001, {}, {}}; }), restore},
    {"spec with 2,000,001 bytes of SQL",
     with_pinned([](auto& r) { r.sql = std::string(2'000'001, 'x'); r.spec = model::GridRestoreSpec{r.sql, r.sql, "public", 0, 10, {}, {}}; }), restore},
};

// The first row passes although its target is over 16,384 bytes: no profile is named "gone", so
// the cache is dropped and not measured. 100 tables of 2,000 columns make exactly 200,000 and are
// refused for their size; one column more brings the other sentence, so the count is checked
// before the size. In the last row, 300 routines with 32,000 bytes of arguments hold 9,600,000
// bytes, over the 8,388,608 allowed. Equal tables and schemas are accepted, which lets assign()
// fill the lists.
const Case catalog_cases[] = {
    {"cache of a removed source, oversized",
     [](WorkspaceState& w) { model::ProjectSchemaCache c; c.target = std::string(20'000, 't'); first(w).schema_cache["gone"] = c; }, nullptr},
    {"target 16384", cache([](auto& c) { c.target = std::string(16'384, 't'); }), nullptr},
    {"target 16385", cache([](auto& c) { c.target = std::string(16'385, 't'); }), metadata},
    {"target empty", cache([](auto& c) { c.target.clear(); }), metadata},
    {"20000 tables", cache([](auto& c) { c.schema.tables.assign(20'000, table("t")); }), nullptr},
    {"20001 tables", cache([](auto& c) { c.schema.tables.assign(20'001, table("t")); }), metadata},
    {"10000 schemas", cache([](auto& c) { c.schema.schemas.assign(10'000, "s"); }), nullptr},
    {"10001 schemas", cache([](auto& c) { c.schema.schemas.assign(10'001, "s"); }), metadata},
    {"10001 search path entries", cache([](auto& c) { c.schema.search_path.assign(10'001, "s"); }), metadata},
    // 200,000 columns pass the count check but cannot fit the size limit.
    {"200000 columns", cache([](auto& c) { c.schema.tables.assign(100, table("t", 2000)); }),
     "Cached database metadata exceeds the 8 MiB per-source limit."},
    {"200001 columns", cache([](auto& c) { c.schema.tables.assign(100, table("t", 2000)); c.schema.tables.push_back(table("u", 1)); }), metadata},
    {"table kind VIEW", cache([](auto& c) { c.schema.tables.push_back(table("t", 0, "VIEW")); }), metadata},
    {"table kind materialized view", cache([](auto& c) { c.schema.tables.push_back(table("t", 0, "materialized view")); }), nullptr},
    {"routine without kind", cache([](auto& c) { c.schema.routines.push_back({"public", "f", "", "int4", std::nullopt}); }), nullptr},
    {"routine kind trigger", cache([](auto& c) { c.schema.routines.push_back({"public", "f", "", "int4", "trigger"}); }), metadata},
    {"foreign key without columns", cache([](auto& c) { c.schema.foreign_keys.push_back({"s", "t", {}, "s", "u", {}}); }), metadata},
    {"foreign key column counts differ", cache([](auto& c) { c.schema.foreign_keys.push_back({"s", "t", {"a"}, "s", "u", {"a", "b"}}); }), metadata},
    {"type kind 64", cache([](auto& c) { c.schema.types.push_back({"s", "t", std::string(64, 'k'), {}}); }), nullptr},
    {"type kind 65", cache([](auto& c) { c.schema.types.push_back({"s", "t", std::string(65, 'k'), {}}); }), metadata},
    {"catalog over 8 MiB",
     cache([](auto& c) { c.schema.routines.assign(300, {"public", "f", std::string(32'000, 'a'), "int4", std::nullopt}); }),
     "Cached database metadata exceeds the 8 MiB per-source limit."},
};

void run(const Case& c) {
    auto w = testing::small_workspace();
    c.mutate(w);
    // Every case changes the first project: the check of a save, which looks at that project alone, answers the same.
    EXPECT_EQ(validate_changed_project(w, 0), validate_workspace(w)) << c.name;
    // The comparison above still needs w, so the move comes after it, and w is not read again.
    auto validated = validate_workspace(std::move(w));
    if (c.sentence) {
        // ASSERT, because error() may be read only from a refused result. It returns from run()
        // alone, so the loop in the test goes on with the next row.
        ASSERT_FALSE(validated) << c.name;
        EXPECT_EQ(validated.error(), c.sentence) << c.name;
    } else {
        EXPECT_TRUE(validated) << c.name << ": " << (validated ? "" : validated.error());
    }
}

// The tests that walk a table stop at no row: each one gets its own workspace in run(), so rows
// cannot affect each other and their order is free.
TEST(Validation, WorkspaceAndProjectLimits) {
    for (const auto& c : workspace_cases) run(c);
}
TEST(Validation, TabLimits) {
    for (const auto& c : tab_cases) run(c);
}
TEST(Validation, PinnedResultLimits) {
    for (const auto& c : pinned_cases) run(c);
}
TEST(Validation, CatalogLimits) {
    for (const auto& c : catalog_cases) run(c);
}

// Three projects, with the one at index 1 as the changed one, so that it has a stored neighbour on
// either side.
TEST(Validation, ASaveChecksTheChangedProjectAndTrustsTheStoredOnes) {
    auto w = testing::small_workspace();
    w.projects.push_back(testing::project("p2"));
    w.projects.push_back(testing::project("p3"));
    // A stored project the full check would refuse is not looked at again...
    w.projects[2].name = name121;
    // Proves that the stored name really is refused by the full check; without this the acceptance
    // on the next line would say nothing.
    EXPECT_EQ(validate_workspace(w).error(), project_name);
    EXPECT_TRUE(validate_changed_project(w, 1));
    // ...while the changed one is, and its identifier must stay unique among all of them.
    w.projects[1].name = "   ";
    EXPECT_EQ(validate_changed_project(w, 1).error(), project_name);
    // The name is made good again first, so that the identifier is the only thing left to refuse.
    w.projects[1].name = "Two";
    // The duplicate stands after the changed project here and before it in the next step ("p1" at
    // index 0), so a search that covers only one side would fail one of the two.
    w.projects[1].id = "p3";
    EXPECT_EQ(validate_changed_project(w, 1).error(), project_id);
    w.projects[1].id = "p1";
    EXPECT_EQ(validate_changed_project(w, 1).error(), project_id);
}

// References that lead nowhere are cleared and the workspace is accepted, whereas an unknown
// active tab or active project is an error.
TEST(Validation, RepairsReferencesAndCachesSilently) {
    auto w = testing::small_workspace();
    auto& t = first_tab(w);
    t.data_source_id = "removed";
    // The name itself is acceptable. It is cleared because the data source it goes with is gone.
    t.schema_name = "public";
    t.selected_pinned_result_id = "missing";
    model::ProjectSchemaCache stale;
    stale.target = "x";
    first(w).schema_cache["removed"] = stale;
    // t refers into w, so it must not be used after this move; the results are read from
    // validated.
    auto validated = validate_workspace(std::move(w));
    ASSERT_TRUE(validated) << validated.error();
    const auto& out = validated->projects[0];
    EXPECT_FALSE(out.tabs[0].data_source_id);
    EXPECT_FALSE(out.tabs[0].schema_name);
    EXPECT_FALSE(out.tabs[0].selected_pinned_result_id);
    EXPECT_TRUE(out.schema_cache.empty());
}

// An editor view outside its range is corrected instead of refused. Each row gives the view as
// stored and the view expected back.
TEST(Validation, BringsEditorViewsIntoRange) {
    struct ViewCase {
        const char* name;
        std::string sql;
        model::EditorViewState in;
        model::EditorViewState out;
    };
    model::EditorViewState seventy;
    // {1, 1} lies inside "SELECT 1", so the ranges themselves need no correction and only their
    // number changes, from 70 to 64.
    seventy.ranges.assign(70, {1, 1});
    model::EditorViewState sixty_four;
    sixty_four.ranges.assign(64, {1, 1});
    // An empty list of ranges becomes a single one at 0. A main index of 5 with two ranges becomes
    // 1, the last valid index. Scroll values are held between 0 and 1e7, so -5 gives 0 and 2e7
    // gives 1e7, while NaN and minus infinity both give 0.
    const ViewCase cases[] = {
        {"70 ranges", "SELECT 1", seventy, sixty_four},
        {"no ranges", "SELECT 1", {{}, 0, 0, 0}, {{{0, 0}}, 0, 0, 0}},
        // An emoji counts as two UTF-16 units: the end of "a😀" is 3.
        {"head past the end", "a\xF0\x9F\x98\x80", {{{9, 2}}, 0, 0, 0}, {{{3, 2}}, 0, 0, 0}},
        {"main index too large", "x", {{{0, 0}, {1, 1}}, 5, 0, 0}, {{{0, 0}, {1, 1}}, 1, 0, 0}},
        {"scroll out of range", "x", {{{0, 0}}, 0, -5, 2e7}, {{{0, 0}}, 0, 0, 1e7}},
        {"scroll not finite", "x", {{{0, 0}}, 0, std::nan(""), -std::numeric_limits<double>::infinity()},
         {{{0, 0}}, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto w = testing::small_workspace();
        // The SQL is set together with the view because the end of the ranges is measured against
        // this text.
        first_tab(w).sql = c.sql;
        first_tab(w).editor_view = c.in;
        auto validated = validate_workspace(std::move(w));
        ASSERT_TRUE(validated) << c.name;
        // Compares the whole view, so a correction that disturbs another field fails as well. A
        // NaN left in place would fail too, since it is not equal to anything.
        EXPECT_EQ(*validated->projects[0].tabs[0].editor_view, c.out) << c.name;
    }
}

}  // namespace
}  // namespace sorvel::workspace
