// Reading and writing a large projects.json with the workspace records' JSON
// form. `generate FILE` writes a workspace of about 32 MiB; `read FILE` reads
// it as the store does (text, then records), drops the text and writes it
// back pretty to FILE.written in chunks, printing the times. Peak memory is taken from /usr/bin/time -v.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench_rounds.hpp"
#include "model/workspace.hpp"

namespace {

using namespace sorvel::model;
using Clock = std::chrono::steady_clock;

// Equals 33,554,432 bytes. It is a lower bound: generate adds whole projects, so the file ends at
// this size or a little above it.
constexpr std::size_t target_size = 32u << 20;

std::string name(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

// The keys name id and parent_id, while the columns are column_0 to column_11, so this is material
// for the JSON code and not a consistent database. With 150 tables it holds 1,800 columns, 150
// foreign keys, 37 routines and one type.
SchemaInfo make_schema(std::size_t tables) {
    SchemaInfo schema;
    schema.schemas = {"public", "sales", "audit"};
    schema.search_path = {"public"};
    for (std::size_t t = 0; t < tables; ++t) {
        TableInfo table{.schema = "sales", .name = name("table_", t), .kind = "table", .columns = {}, .comment = "Orders and the lines they hold",
                        .unique_keys = {{"id"}}, .unique_keys_truncated = false};
        // Columns 0, 3, 6 and 9 become bigint and the other eight text, while nullable alternates,
        // so neighbouring records differ in their values.
        for (std::size_t c = 0; c < 12; ++c) {
            table.columns.push_back(ColumnInfo{.name = name("column_", c), .data_type = c % 3 ? "text" : "bigint",
                                               .nullable = c % 2 == 0, .primary_key = c == 0, .comment = std::nullopt,
                                               .enum_values = {}, .enum_values_truncated = false});
        }
        schema.tables.push_back(std::move(table));
        schema.foreign_keys.push_back(ForeignKeyInfo{"sales", name("table_", t), {"parent_id"}, "sales", "table_0", {"id"}});
    }
    // Whole-number division: 150 tables give 37 routines, and fewer than four give none.
    for (std::size_t r = 0; r < tables / 4; ++r) {
        schema.routines.push_back(RoutineInfo{"sales", name("refresh_", r), "since timestamp with time zone", "void", "function"});
    }
    schema.types.push_back(DatabaseTypeInfo{"sales", "status", "enum", {"open", "shipped", "closed"}});
    return schema;
}

// Only the project's id and name depend on p. The ids inside, such as tab-0 or local:source-0,
// repeat in each project.
ProjectWorkspace make_project(std::size_t p) {
    ProjectWorkspace project;
    project.id = name("project-", p);
    project.name = name("Project ", p);
    ConnectionConfig config{.read_only = false, .mcp_access = false, .environment = ConnectionEnvironment::staging,
                            .name = "Orders", .host = "db.internal", .port = 5432, .database = "orders", .user = "app",
                            .password = "", .tls = TlsMode::verify, .channel_binding = std::nullopt,
                            .search_path = std::nullopt, .ssl_root_cert = std::nullopt, .ssh = std::nullopt,
                            .credential_sources = std::nullopt};
    for (std::size_t s = 0; s < 3; ++s) {
        ImportedSource source;
        source.id = name("local:source-", s);
        source.config = config;
        source.requires_password = true;
        project.profiles.push_back(source);
    }
    const std::string sql = "select o.id, o.status, sum(l.total)\n  from sales.orders o\n  join sales.lines l on l.order_id = o.id\n"
                            " where o.created_at > now() - interval '7 days'\n group by o.id, o.status\n order by 3 desc;\n";
    for (std::size_t t = 0; t < 10; ++t) {
        ProjectTab tab;
        tab.id = name("tab-", t);
        tab.name = name("Console ", t);
        // Eight copies here and the same text again in saved_sql make 16 per tab, or 160 over ten
        // tabs. With the 30 history entries below, a project carries 190 copies of the statement,
        // each with line breaks that JSON has to escape.
        for (int i = 0; i < 8; ++i) tab.sql += sql;
        tab.saved_sql = tab.sql;
        PinnedResultRecipe recipe;
        recipe.id = name("pin-", t);
        recipe.caption = "sales.orders";
        recipe.sql = "select * from orders";
        recipe.spec = GridRestoreSpec{"select * from orders", "select * from \"sales\".\"orders\"", "public", 0, 100,
                                      {GridRestoreSort{"id", SortDirection::desc}}, {}};
        tab.pinned_result_recipes.push_back(recipe);
        tab.editor_view = EditorViewState{{EditorSelectionRange{0, 10}}, 0, 120.5, 0};
        project.tabs.push_back(std::move(tab));
    }
    for (std::size_t h = 0; h < 30; ++h) project.history.push_back({sql, "10:42", 12.25});
    project.sidebar_width = 290;
    // The keys repeat the ids of the first two profiles; the third has no cached schema. Two
    // schemas of 150 tables add 3,600 column records to each project.
    for (std::size_t s = 0; s < 2; ++s) {
        project.schema_cache[name("local:source-", s)] = ProjectSchemaCache{"{}", make_schema(150)};
    }
    return project;
}

// Binary mode keeps the byte count equal to the file's size, which read compares later. A file
// that cannot be opened gives an empty string and no error here.
std::string read_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The whole workspace is turned into text again after each added project, so the loop tests the
// real file size and not an estimate. The text starts empty, so at least one project is made and
// the active id project-0 always exists.
int generate(const char* path) {
    WorkspaceState workspace{1, "project-0", {}};
    std::string text;
    while (text.size() < target_size) {
        workspace.projects.push_back(make_project(workspace.projects.size()));
        text = write_json(workspace, JsonStyle::pretty);
    }
    std::ofstream(path, std::ios::binary) << text;
    std::cout << "wrote " << text.size() << " bytes, " << workspace.projects.size() << " projects\n";
    return 0;
}

// Returns 1 when the text cannot be parsed or when the rewritten size differs from the original.
// The size check expects input in the pretty style that generate uses: the same data laid out
// otherwise would fail it.
int read(const char* path) {
    std::string text = read_file(path);
    const auto size = text.size();
    const auto start = Clock::now();
    auto workspace = read_json_text<WorkspaceState>(text);
    const auto read_done = Clock::now();
    if (!workspace) {
        std::cerr << workspace.error() << "\n";
        return 1;
    }
    // Swapping with an empty string gives the buffer back, where clear() would keep its capacity,
    // so the text is not held beside the records during the write. It happens between the two
    // timed spans and counts in neither.
    std::string().swap(text);
    // Written back the way the store writes a file: in chunks, not as one string.
    const auto write_start = Clock::now();
    std::ofstream out(std::string(path) + ".written", std::ios::binary);
    std::size_t written = 0;
    write_json(*workspace, JsonStyle::pretty, [&](std::string_view chunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
    });
    // Closing before the clock is read puts the stream's last buffered bytes into the write time.
    // Nothing calls fsync, so waiting for the disk is not part of it.
    out.close();
    const auto write_done = Clock::now();
    std::printf("file %zu bytes (%.1f MiB), %zu projects\nread %.1f ms\nwrite %.1f ms (%zu bytes)\n", size,
                static_cast<double>(size) / (1 << 20), workspace->projects.size(), milliseconds(read_done - start),
                milliseconds(write_done - write_start), written);
    return written == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "read") return read(argv[2]);
    std::cerr << "usage: workspace_json_bench generate|read FILE\n";
    return 2;
}
