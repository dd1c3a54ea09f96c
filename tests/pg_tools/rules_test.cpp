// The rules of the PostgreSQL client programs that need no server: which
// program file is trusted, the connection string, the argument lists, the
// table-of-contents lines and what a plain script may run.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "pg_tools/backup.hpp"
#include "pg_tools/backup_contents.hpp"
#include "pg_tools/psql_commands.hpp"
#include "pg_tools/restore_script.hpp"
#include "pg_tools/restricted_script.hpp"
#include "pg_tools/tool_programs.hpp"
#include "pg_tools/tool_runner.hpp"

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;

std::string message_of(const std::expected<void, AppError>& checked) { return checked ? "" : checked.error().message; }

TEST(ToolPrograms, OnlyTheInstallationsOwnProgramsAreTrusted) {
    testing::TempDir folder;
    const fs::path copy = folder / "pg_dump";
    fs::copy_file("/usr/lib/postgresql/15/bin/pg_dump", copy);
    ::chmod(copy.c_str(), 0755);
    const fs::path loose = folder / "loose";
    fs::create_directory(loose);
    fs::copy_file(copy, loose / "pg_dump");
    ::chmod((loose / "pg_dump").c_str(), 0775);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::unsetenv("SORVEL_POSTGRES_BIN");
    const std::string absolute = "Choose the absolute path to a PostgreSQL pg_dump executable.";
    const std::string trusted = "Choose a PostgreSQL pg_dump executable from a trusted installation directory.";
    const struct {
        std::optional<std::string> path;
        std::string expected;
    } cases[] = {
        {"/usr/lib/postgresql/15/bin/pg_dump", ""},
        {std::nullopt, ""},
        {"   ", ""},
        {"/usr/bin/pg_dump", ""},  // Debian's pg_wrapper stands for the real program
        {copy.string(), trusted},
        {(loose / "pg_dump").string(), trusted},
        {"pg_dump", absolute},
        {"~/bin/pg_dump", absolute},
        {"/usr/lib/postgresql/15/bin/pg_restore", absolute},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(check_tool_path("pg_dump", c.path)), c.expected) << c.path.value_or("none");

    ::setenv("SORVEL_POSTGRES_BIN", folder.path().c_str(), 1);
    EXPECT_EQ(message_of(check_tool_path("pg_dump", copy.string())), "");
    EXPECT_EQ(message_of(check_tool_path("pg_dump", (loose / "pg_dump").string())), trusted);
    ::unsetenv("SORVEL_POSTGRES_BIN");

    auto found = find_tool_program("psql", std::nullopt);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, "/usr/lib/postgresql/15/bin/psql");
}

// Debian's /usr/bin names of the client programs are links to postgresql-common's
// pg_wrapper; typed by that name, the program the wrapper would run is the one run.
TEST(ToolPrograms, DebiansWrapperStandsForTheNewestInstalledProgram) {
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::unsetenv("SORVEL_POSTGRES_BIN");
    for (const char* program : {"pg_dump", "pg_dumpall", "pg_restore", "psql"}) {
        const std::string typed = std::string("/usr/bin/") + program;
        ASSERT_EQ(fs::canonical(typed), fs::path(debian_pg_wrapper)) << typed;
        EXPECT_EQ(message_of(check_tool_path(program, typed)), "") << typed;
        auto found = find_tool_program(program, typed);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, std::string("/usr/lib/postgresql/15/bin/") + program);
    }
    // The wrapper under another program's name is still refused for its name.
    EXPECT_EQ(message_of(check_tool_path("pg_dump", "/usr/bin/psql")),
              "Choose the absolute path to a PostgreSQL pg_dump executable.");
}

TEST(ToolRunner, ConnectionStringQuotesValuesAndNeverCarriesThePassword) {
    model::ConnectionConfig config;
    config.host = "  db.internal ";
    config.port = 5432;
    config.database = "sales'q1";
    config.user = "ends\\";
    config.password = "pa'ss\\word";
    config.tls = model::TlsMode::verify;
    config.ssl_root_cert = "";
    EXPECT_EQ(tool_conninfo(config, 6000, true),
              "host='db.internal' port='6000' dbname='sales\\'q1' user='ends\\\\' sslmode='verify-full' "
              "channel_binding='prefer' connect_timeout='10' application_name='Sorvel PostgreSQL Tools' hostaddr='127.0.0.1'");
    model::SshConfig ssh;
    ssh.password = "tunnel-secret";
    config.ssh = ssh;
    EXPECT_EQ(redact_tool_diagnostics("pa'ss\\word and tunnel-secret", config), "[redacted] and [redacted]");
}

// The lines libpq reads from the password file: each field escaped, so that
// a ":" or "\\" in a value stays in it and a "*" never matches anything else.
TEST(ToolRunner, ThePasswordFileNamesOnlyTheTargetWithEscapedFields) {
    model::ConnectionConfig config;
    config.host = " db.internal ";
    config.database = "sales:q1";
    config.user = "a\\b*";
    config.password = "p:w\\*x";
    const struct {
        const char* name;
        std::string host;
        std::string password;
        std::string expected;
    } cases[] = {
        {"escaped fields", " db.internal ", "p:w\\*x", "db.internal:6000:sales\\:q1:a\\\\b\\*:p\\:w\\\\*x\n"},
        {"a host named *", "*", "pw", "\\*:6000:sales\\:q1:a\\\\b\\*:pw\n"},
        {"a host list", "h1,h2", "pw", "h1:6000:sales\\:q1:a\\\\b\\*:pw\nh2:6000:sales\\:q1:a\\\\b\\*:pw\n"},
        {"a socket folder", "/run/pg", "pw",
         "/run/pg:6000:sales\\:q1:a\\\\b\\*:pw\nlocalhost:6000:sales\\:q1:a\\\\b\\*:pw\n"},
        {"no password", "db", "", ""},
    };
    for (const auto& c : cases) {
        config.host = c.host;
        config.password = c.password;
        auto text = tool_passfile_text(config, 6000);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.expected) << c.name;
    }
    for (const char* broken : {"two\nlines", "ends in a return\r"}) {
        config.password = broken;
        auto refused = tool_passfile_text(config, 6000);
        ASSERT_FALSE(refused) << broken;
        EXPECT_EQ(refused.error().message, tool_line_break);
    }
}

TEST(ToolRunner, BackupArgumentsFollowTheOptions) {
    model::ConnectionConfig config;
    config.host = "h";
    config.database = "d";
    config.user = "u";
    BackupOptions table{TableScope{"public", "a\"b"}, false, true, std::nullopt, BackupContent::all, BackupFormat::tar, std::nullopt, false};
    auto arguments = backup_arguments(config, table);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"--no-password", "--encoding=UTF8", "--lock-wait-timeout=10s", "--no-owner",
                                                    "--strict-names", "--table=\"public\".\"a\"\"b\"", "--format=tar"}));
    const struct {
        std::optional<std::uint8_t> jobs;
        BackupFormat format;
        bool globals;
        bool tunnel;
        std::string expected;
    } refusals[] = {
        {0, BackupFormat::directory, false, false, "Choose between 1 and 16 parallel jobs."},
        {17, BackupFormat::directory, false, false, "Choose between 1 and 16 parallel jobs."},
        {20, BackupFormat::directory, false, true, "Parallel jobs are unavailable through an SSH tunnel. Use one job."},
        {4, BackupFormat::custom, false, false, "Parallel backup requires the directory format."},
        {2, BackupFormat::plain, true, false, "Roles and tablespaces are saved as one SQL script."},
        {std::nullopt, BackupFormat::custom, true, false, "Roles and tablespaces are saved as one SQL script."},
    };
    for (const auto& r : refusals) {
        auto source = config;
        if (r.tunnel) {
            source.ssh = model::SshConfig();
            source.ssh->enabled = true;
        }
        BackupOptions options{DatabaseScope{}, true, true, std::nullopt, BackupContent::schema, r.format, r.jobs, r.globals};
        auto refused = backup_arguments(source, options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, r.expected);
    }
    BackupOptions parallel{DatabaseScope{}, true, true, std::nullopt, BackupContent::schema, BackupFormat::directory, 16, false};
    EXPECT_EQ(*backup_arguments(config, parallel),
              (std::vector<std::string>{"--no-password", "--encoding=UTF8", "--lock-wait-timeout=10s", "--format=directory",
                                        "--jobs=16", "--schema-only"}));
}

TEST(BackupContents, ListingLinesGiveIdsAndDescriptions) {
    EXPECT_FALSE(parse_toc_line("; Archive created at 2026-01-01"));
    EXPECT_FALSE(parse_toc_line("4294967296; 1259 1 TABLE a b c"));
    EXPECT_FALSE(parse_toc_line("-3; x"));
    EXPECT_EQ(parse_toc_line("   42 ; 1 2 TABLE")->id, 42u);
    EXPECT_EQ(parse_toc_line("+7; a b c d")->id, 7u);
    EXPECT_EQ(toc_display_label("+7; a b c d"), "c d");
    EXPECT_EQ(toc_display_label("216; 1259 16385 TABLE public accounts postgres"), "TABLE public accounts postgres");
    EXPECT_EQ(toc_display_label("9; TABLE"), "TABLE");
}

TEST(RestoreScript, TransactionBreakingStatementsDropTheSingleTransaction) {
    EXPECT_FALSE(script_allows_transaction("select 1;\ncreate database x;"));
    EXPECT_FALSE(script_allows_transaction("CREATE\n-- note\nDATABASE y;"));
    EXPECT_FALSE(script_allows_transaction("select 'x VACUUM y';"));
    EXPECT_TRUE(script_allows_transaction("select vacuum_stats;"));
    EXPECT_TRUE(script_allows_transaction("REINDEX TABLE t;"));
    EXPECT_TRUE(script_allows_transaction("REINDEX (VERBOSE) DATABASE d;"));
}

TEST(RestoreScript, EveryPsqlCommandButPgDumpsKeyLinesIsRefusedWithItsLine) {
    const std::string copy_data = "COPY public.t (a) FROM stdin;\n\\! not a command\n\\o |x\n\\.\n";
    // pg_dump's COPY for a table whose column list passes 4 KiB, with rows holding backticks and \!.
    std::string columns;
    for (int k = 0; k < 120; ++k) columns += (k ? ", " : "") + std::string("column_with_a_long_name_number_") + std::to_string(k);
    const std::string wide_copy = "COPY public.wide (" + columns + ") FROM stdin;\n`id`\t\\\\! rm -rf /\n\\! rm\t`x`\n\\.\n";
    const struct {
        std::string script;
        std::optional<std::size_t> refused_line;
    } cases[] = {
        {"select 1;\n\\! touch MARKER\n", 2},
        {"\\o | cat > /tmp/x\nselect 1;", 1},
        {"select 1 \\g |sh\n", 1},
        {"\\copy t from program 'ls'\n", 1},
        {"\\set x `id`\n", 1},
        {"\\i other.sql\n", 1},
        {"\\set x '| sh'\n\\o :x\n", 1},
        {copy_data + "select 2;\n", std::nullopt},
        {"select '\\! quoted';\n-- \\! comment\n/* \\!\n block */ select $$ \\! $$, $f$\n\\!\n$f$;\n", std::nullopt},
        {"select E'it\\'s \\! still a string';\n", std::nullopt},
        {"\\connect db\n\\o out.txt\n\\set ON_ERROR_STOP on\n\\restrict key\n", 1},
        {copy_data + "\\! after\n", 5},
        {wide_copy + "select 1;\n", std::nullopt},
        {wide_copy + "\\! rm -rf /\n", 5},
        // Another command after the arguments of the first one starts right there.
        {"\\echo hello\\! rm\n", 1},
        {"\\echo hello \\\\ select 1;\n", 1},
        // Two COPY blocks asked for on one line follow one another; the rest of that line is SQL.
        {"COPY a FROM stdin; COPY b FROM stdin;\n\\! 1\n\\.\n\\! 2\n\\.\n\\! 3\n", 6},
        {"COPY a FROM stdin; \\! rm\n1\n\\.\n", 1},
        // A quote opened after the COPY on its line goes on after the data.
        {"COPY a FROM stdin; select '\n\\! data\n\\.\n\\! still quoted';\n", std::nullopt},
        // Every psql command is refused, those that would change how later lines read too.
        {"\\if false\nCOPY a FROM stdin;\n\\endif\n\\! rm\n\\.\n", 1},
        {"\\unset ON_ERROR_STOP\nCOPY missing FROM stdin;\n\\! rm\n\\.\n", 1},
        // FROM stdin inside parentheses or quotes is no COPY data.
        {"COPY (SELECT * FROM stdin) TO stdout;\n\\! rm\n\\.\n", 2},
        {"COPY a FROM 'stdin';\n\\! rm\n", 2},
        {"SELECT (1; COPY a FROM stdin;\n\\! rm\n\\.\n", 2},
        // With standard_conforming_strings off, \' does not end the string, so psql sees the command.
        {"select 'a\\'b';\n\\! rm\nselect 'x';\n", 2},
        {"\\!", 1},
        // psql ends a comment at a carriage return.
        {"-- note\r\\! touch MARKER\n", 1},
        // Variables, line-buffer resets and psql's own ways of writing or sending.
        {"\\set x '\\\\! touch MARKER'\n:x\n", 1},
        {"select '\\! touch MARKER' as x \\gset\n:x\n", 1},
        {"COPY a FROM stdin\n\\r\n;\n\\! rm\n\\.\n", 2},
        {"\\o \f|touch MARKER\n", 1},
        {"\\connect host=127.0.0.1 port=1\n", 1},
        {"\\lo_export 1 /tmp/x\n", 1},
        {"\\\n", 1},
        // "\\;" and "\\:" are plain characters in SQL, but a command may follow them.
        {"select 1 \\; select 2;\n", std::nullopt},
        {"select 1 \\;\\! rm\n", 1},
        // pg_dump's key lines pass only as pg_dump writes them.
        {"\\restrict abc\nselect 1;\n\\unrestrict abc\n", std::nullopt},
        {"\\unrestrict abc\n", 1},
        {"\\restrict abc\n\\restrict abc\n", 2},
        {"\\restrict abc\n\\unrestrict abd\n", 2},
        {"\\restrict abc\n\\unrestrict abc\n\\unrestrict abc\n", 3},
        {"select 1; \\restrict abc\n", 1},
        {"\\restrict abc \n", 1},
        {"\\restrict a-b\n", 1},
        {"\\RESTRICT abc\n", 1},
        {"\\restrict abc", 1},
        {std::string("select 'a\0';\n'; \\! rm\n", 22), 1},
    };
    for (const auto& c : cases) {
        auto checked = check_psql_commands_in(c.script);
        if (!c.refused_line) {
            EXPECT_TRUE(checked) << c.script << "\n" << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked) << c.script;
        EXPECT_TRUE(checked.error().message.starts_with("Line " + std::to_string(*c.refused_line) + " of this SQL backup"))
            << c.script << "\n" << checked.error().message;
    }
}

// The lines of pg_dump's own key commands, found where psql reads them as
// commands (not in COPY data or strings), are answered for the run to blank.
TEST(RestoreScript, PgDumpsKeyLinesAreFoundOnlyWhereThePsqlReadsCommands) {
    const struct {
        std::string script;
        DumpKeyLines lines;
    } cases[] = {
        {"--\n-- dump\n--\n\n\\restrict Ab9\n\nSET x = 1;\nCOPY t (a) FROM stdin;\n\\restrict Ab9\n\\.\n\n\\unrestrict Ab9\n\n", {5, 12}},
        {"\\restrict k\nselect '\n\\unrestrict k\n';\n", {1}},
        {"select 1;\n", {}},
    };
    for (const auto& c : cases) {
        auto checked = check_psql_commands_in(c.script);
        ASSERT_TRUE(checked) << c.script << "\n" << checked.error().message;
        EXPECT_EQ(*checked, c.lines) << c.script;
    }
}

// The copy psql reads has the listed lines empty, their line ends kept,
// however the pieces cut the script.
TEST(RestoreScript, KeyLinesAreBlankedAcrossPieces) {
    const std::string script = "a\n\\restrict k\nb\nc\n\\unrestrict k\nlast";
    for (std::size_t cut = 0; cut <= script.size(); ++cut) {
        LineBlanker blanker({2, 5});
        std::string out = blanker.pass(std::string_view(script).substr(0, cut));
        out += blanker.pass(std::string_view(script).substr(cut));
        EXPECT_EQ(out, "a\n\nb\nc\n\nlast") << cut;
    }
    EXPECT_EQ(name_script_in_diagnostics("psql:<stdin>:3: ERROR: x\npsql:<stdin>:9: error: y", "/b/x.sql"),
              "psql:/b/x.sql:3: ERROR: x\npsql:/b/x.sql:9: error: y");
}

// The file is read in pieces: a command split between two of them is still
// found, and a raised cancel ends the scan before it reads on.
TEST(RestoreScript, TheFileIsScannedInPiecesAndCanBeCancelled) {
    testing::TempDir folder;
    const auto path = folder / "split.sql";
    std::string script = "-- " + std::string(psql_scan_piece_bytes - 5, 'x') + "\n\\!rm\n";
    ASSERT_EQ(script.find("\\!"), psql_scan_piece_bytes - 1);
    std::ofstream(path, std::ios::binary) << script;
    CancelSignal idle;
    auto split = check_psql_commands(path.string(), idle);
    ASSERT_FALSE(split);
    EXPECT_TRUE(split.error().message.starts_with("Line 2 of this SQL backup holds the psql command \\!")) << split.error().message;

    CancelSignal cancelled;
    cancelled.raise();
    EXPECT_EQ(check_psql_commands(path.string(), cancelled).error().message, "PostgreSQL operation cancelled.");
    EXPECT_EQ(check_psql_commands((folder / "missing.sql").string(), idle).error().message, "The backup file cannot be read.");
}

}  // namespace
}  // namespace sorvel::pg_tools
