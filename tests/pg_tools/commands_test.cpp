// Backup, restore, contents listing and DDL export through the command table,
// with the real PostgreSQL client programs against the test cluster. The
// native save and open dialogs are answered by a presenter standing in for the
// shell.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../catalog/scratch_database.hpp"
#include "../support/files.hpp"
#include "../support/run_task.hpp"
#include "../support/temp_dir.hpp"
#include "../workspace/fixtures.hpp"
#include "app/application.hpp"
#include "model/json_form.hpp"
#include "pg_tools/psql_commands.hpp"
#include "pg_tools/restore_script.hpp"
#include "pg_tools/restricted_script.hpp"
#include "pg_tools/tool_runner.hpp"
#include "platform/child_process.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/temporary_file.hpp"
#include "support/call_capture.hpp"
#include "workspace/store.hpp"

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;
using command::FileDialogAnswer;
using command::FileDialogRequest;
using nlohmann::json;
using testing::read_file;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    testing::write_file(path, text);
    fs::permissions(path, mode);
}

// pg_dump processes whose command line names `marker`.
std::size_t programs_naming(const std::string& marker) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string line = read_file(entry.path() / "cmdline");
        // Arguments in a cmdline file are separated by NUL bytes, which std::string::find passes
        // over. The program name and the marker may therefore be in different arguments, but the
        // marker itself must lie within one.
        if (line.find("pg_dump") != std::string::npos && line.find(marker) != std::string::npos) ++count;
    }
    return count;
}

// A loopback listener standing in for another PostgreSQL server: it refuses
// TLS, asks every client for a clear-text password, and keeps what arrives.
class PasswordCatcher {
public:
    // Port 0 lets the kernel choose a free port, and getsockname writes the choice back into
    // `address`. The thread starts last, once the socket listens and `port_` is set. A failed
    // setup is recorded and not returned from, so the thread exists for the destructor to join.
    PasswordCatcher() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // An idle server notices `stop_` within one 50 ms poll. During a conversation it looks again
    // only after the client is done, which can take a few seconds because each wait for more bytes
    // lasts up to one.
    ~PasswordCatcher() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_; }
    // Returns a copy made under the lock, since the server thread may be appending at the same
    // time.
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Waits up to a second for input. A client that hangs up also counts as readable; the read
    // that follows then returns 0 and ends the conversation.
    static bool readable(int fd) {
        pollfd wait{fd, POLLIN, 0};
        return ::poll(&wait, 1, 1000) == 1;
    }
    // Serves one client at a time. The connection is counted before anything is read, so even a
    // client that connects and stays silent shows up in connections().
    void serve() {
        while (!stop_) {
            pollfd wait{listener_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 50) != 1) continue;
            platform::FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            ++connections_;
            char buffer[4096];
            // Four rounds leave room for a GSS request, an SSL request, the startup message and
            // the password that answers the request for it.
            for (int round = 0; round < 4 && readable(client.get()); ++round) {
                const ssize_t count = ::read(client.get(), buffer, sizeof buffer);
                if (count <= 0) break;
                {
                    // The lock covers only the append and is released before the answer is
                    // written, so received() does not wait on the socket.
                    std::lock_guard lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(count));
                }
                // An SSL or GSS request (8 bytes) gets "N"; a startup message the password request.
                const char* answer = count == 8 ? "N" : "R\0\0\0\x08\0\0\0\x03";
                (void)!::write(client.get(), answer, count == 8 ? 1 : 9);
            }
        }
    }

    platform::FileDescriptor listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// The command tests share this fixture: an application, a scratch database on its runtime, and a
// queue of dialog answers guarded by `mutex`. Members are destroyed in reverse order, so
// `database` goes while `app` still exists; keep it declared after `app`.
struct ToolCommands : ::testing::Test {
    sorvel::testing::TempDir home;
    // The canonical path has no symbolic links in it. read_position() compares paths with the link
    // targets under /proc, which are resolved, so a temporary folder reached through a link would
    // not match.
    fs::path base = fs::canonical(home.path());
    std::unique_ptr<app::Application> app;
    std::optional<sorvel::testing::PostgresService> service = sorvel::testing::postgres_service();
    std::unique_ptr<sorvel::testing::ScratchDatabase> database;
    std::mutex mutex;
    std::deque<FileDialogAnswer> answers;

    void SetUp() override {
        // SetUp dereferences `service` further down. A fatal failure here also makes GoogleTest
        // skip the test body.
        ASSERT_TRUE(service);
        ::setenv("XDG_DATA_HOME", base.c_str(), 1);
        ::unsetenv("SORVEL_POSTGRES_BIN");
        app = std::make_unique<app::Application>(app::generate_app_context());
        // Takes the oldest queued answer, or hands back a default-constructed one when nothing is
        // queued. `done` runs after the lock is released, so whatever it sets off may queue or
        // take another answer without blocking on the mutex.
        app->file_dialogs().set_presenter([this](FileDialogRequest, std::function<void(FileDialogAnswer)> done) {
            FileDialogAnswer answer;
            {
                std::lock_guard lock(mutex);
                if (!answers.empty()) {
                    answer = std::move(answers.front());
                    answers.pop_front();
                }
            }
            done(std::move(answer));
        });
        auto workspace = sorvel::testing::workspace_with({sorvel::testing::project("p1", "One")});
        // The workspace file is written before the window is registered for "p1", the project that
        // the file defines.
        ASSERT_TRUE(workspace::write_workspace_file(base / "local.sorvel.postgres" / "projects.json", workspace));
        sorvel::testing::register_project_window(*app, "main", "p1");
        // The row counts matter later: tests compare against 1000 accounts and 10 notes after a
        // restore.
        database = std::make_unique<sorvel::testing::ScratchDatabase>(app->runtime(), *service, "tools");
        database->run(
            "CREATE TABLE accounts (id int PRIMARY KEY, name text);"
            "INSERT INTO accounts SELECT g, 'name ' || g FROM generate_series(1, 1000) g;"
            "CREATE TABLE notes (id int);"
            "INSERT INTO notes SELECT generate_series(1, 10);");
    }

    // Must be called before the command that opens the dialog, because the presenter does not wait
    // for an answer to arrive.
    void answer(const fs::path& path) {
        std::lock_guard lock(mutex);
        answers.push_back({FileDialogAnswer::Outcome::chosen, path});
    }

    json config() const { return json::parse(model::write_json_value(database->config()).dump()); }

    command::CommandOutcome call(const std::string& name, json args) {
        return sorvel::testing::call_command(*app, name, std::move(args));
    }

    // Opens a connection of its own for the query, so it sees what is committed and nothing a
    // restore left in an open transaction.
    std::string value(const std::string& sql) {
        auto connection = database->connect();
        return sorvel::testing::scalar(app->runtime(), connection, sql);
    }
    // The argument is pasted in after FROM, so callers may add a condition, as in "pg_class WHERE
    // relname = 'wide'". The result is text, to be compared with "0" or "10".
    std::string count(const std::string& table) { return value("SELECT count(*) FROM " + table); }

    json backup(const fs::path& destination, json options, const std::string& request = "backup-1") {
        answer(destination);
        auto reply = call("backup_database", {{"requestId", request}, {"config", config()}, {"options", std::move(options)}});
        // GoogleTest evaluates the streamed message only when the check fails, so error() is not
        // touched on a successful reply. The same pattern is used throughout these tests.
        EXPECT_TRUE(reply) << reply.error().dump();
        return reply ? json::parse(reply->dump()) : json();
    }

    // Returns what the chooser reports about the file, including its `format`. restore() passes
    // that object on unchanged as the `file` option, so a script is chosen first and restored
    // second.
    json choose(const fs::path& path) {
        answer(path);
        auto chosen = call("choose_backup_file", json::object());
        EXPECT_TRUE(chosen) << chosen.error().dump();
        return chosen ? json::parse(chosen->dump()) : json();
    }

    // A null `selected` restores the whole file, and an array of entry ids restores those entries.
    // A null `tool_path` names no program, and the tests that need a particular psql pass its
    // path.
    command::CommandOutcome restore(const json& file, json selected, json tool_path = nullptr,
                                    const std::string& request = "restore-1") {
        json options = {{"file", file},          {"content", "all"},         {"clean", false},
                        {"includeOwner", false}, {"includePrivileges", false}, {"toolPath", std::move(tool_path)},
                        {"jobs", nullptr},       {"selected", std::move(selected)}};
        return call("restore_database", {{"requestId", request}, {"config", config()}, {"options", options}});
    }

    std::string message_of(const command::CommandOutcome& outcome) {
        return outcome ? std::string() : json::parse(outcome.error().dump())["message"].get<std::string>();
    }
};

// Options for a backup of the whole database. Callers add what is special to their case, such as
// `jobs` or `pgDumpPath`.
json database_backup(const std::string& format) {
    return {{"scope", {{"kind", "database"}}}, {"includeOwner", false}, {"includePrivileges", false},
            {"content", "all"}, {"format", format}};
}

TEST_F(ToolCommands, ACustomBackupRestoresOneTablesEntriesFromItsListing) {
    const auto made = backup(base / "fixture.dump", database_backup("custom"));
    EXPECT_EQ(made["path"], (base / "fixture.dump").string());
    EXPECT_GT(made["bytes"].get<std::uint64_t>(), 0u);
    struct stat status {};
    ASSERT_EQ(::stat((base / "fixture.dump").c_str(), &status), 0);
    // The mask drops the file type bits, leaving the permissions: the backup must be readable and
    // writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const json file = choose(base / "fixture.dump");
    EXPECT_EQ(file["format"], "custom");
    auto listed = call("list_backup_contents", {{"file", file}, {"toolPath", nullptr}});
    ASSERT_TRUE(listed) << listed.error().dump();
    json selected = json::array();
    for (const auto& entry : json::parse(listed->dump())) {
        const std::string label = entry["label"];
        // The spaces around the name keep out objects that merely contain it. Three labels match:
        // TABLE and TABLE DATA, and the CONSTRAINT entry, which names the table before the key.
        if (label.find(" public accounts ") != std::string::npos) selected.push_back(entry["id"]);
    }
    ASSERT_EQ(selected.size(), 3u) << listed->dump();  // the table, its data and its primary key

    database->run("DROP TABLE accounts;");
    auto restored = restore(file, selected);
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ(json::parse(restored->dump()), (json{{"warnings", ""}}));
    EXPECT_EQ(count("accounts"), "1000");
    // `notes` was not dropped and has no key, so a restore that ignored the selection could add
    // its 10 rows again and give 20.
    EXPECT_EQ(count("notes"), "10");
}

TEST_F(ToolCommands, DirectoryBackupsGetAPrivateFolderAndPlainBackupsRestoreThroughPsql) {
    auto options = database_backup("directory");
    // The directory format is the one pg_dump can write with several jobs at once.
    options["jobs"] = 4;
    const auto folder = backup(base / "folder-backup", options);
    struct stat status {};
    ASSERT_EQ(::stat((base / "folder-backup").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // toc.dat is the table of contents that pg_dump puts into a directory backup, so finding it
    // shows that the output landed in this folder.
    EXPECT_TRUE(fs::exists(base / "folder-backup" / "toc.dat"));

    json plain = {{"scope", {{"kind", "table"}, {"schema", "public"}, {"table", "notes"}}}, {"includeOwner", false},
                  {"includePrivileges", false}, {"content", "all"}, {"format", "plain"}};
    backup(base / "notes.sql", plain);
    database->run("DROP TABLE notes;");
    // A plain script has no entries to pick from, so the selection is null and the whole script
    // runs.
    auto restored = restore(choose(base / "notes.sql"), nullptr);
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ(count("notes"), "10");
}

TEST_F(ToolCommands, ACancelWhilePgDumpWaitsOnALockLeavesTheOldBackupAndNoProgram) {
    const fs::path destination = base / "locked.dump";
    // Known old content makes it visible if the cancelled run touches the destination.
    write_file(destination, "the previous backup");
    const auto target = database->config();
    const std::string conninfo = "host=" + target.host + " port=" + std::to_string(target.port) + " dbname=" + target.database +
                                 " user=" + target.user + " sslmode=disable";
    // A separate psql takes the lock and sleeps inside the open transaction, which keeps the lock
    // for up to 60 seconds. pg_dump needs an ACCESS SHARE lock on the table and that conflicts, so
    // the backup hangs until it is cancelled.
    auto holder = platform::spawn_quiet_child(
        "/usr/lib/postgresql/15/bin/psql",
        {"psql", conninfo, "-c", "BEGIN; LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60);"},
        {"PGPASSWORD=" + target.password, "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(holder);
    // Kills the lock holder and then reaps it, so that no zombie process stays behind.
    auto stop_holder = [&] {
        ::kill(*holder, SIGKILL);
        int ignored = 0;
        ::waitpid(*holder, &ignored, 0);
    };
    const auto locked_at = std::chrono::steady_clock::now();
    // Waits until the server reports the lock as granted. Starting the backup sooner could let
    // pg_dump lock the table first and finish normally. The wait is given up after 10 seconds.
    while (count("pg_locks WHERE relation = 'accounts'::regclass AND mode = 'AccessExclusiveLock' AND granted") != "1") {
        if (std::chrono::steady_clock::now() - locked_at > std::chrono::seconds(10)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    answer(destination);
    // The backup call does not return while pg_dump waits, so it runs on another thread and leaves
    // this one free to cancel it.
    auto running = std::async(std::launch::async, [&] {
        return call("backup_database", {{"requestId", "locked"}, {"config", config()}, {"options", database_backup("custom")}});
    });
    // Gives pg_dump time to start and reach the lock. The check after it finds the process by the
    // temporary folder's path in its command line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(programs_naming(base.string()), 1u);
    const auto cancelled_at = std::chrono::steady_clock::now();
    auto cancelled = call("cancel_database_tool", {{"requestId", "locked"}});
    ASSERT_TRUE(cancelled) << cancelled.error().dump();
    EXPECT_EQ(cancelled->dump(), "true");
    auto reply = running.get();
    const auto waited = std::chrono::steady_clock::now() - cancelled_at;
    // The holder is stopped only after the reply is in and timed. Releasing the lock earlier could
    // let pg_dump finish by itself, and the test would no longer show that the cancel ended it.
    stop_holder();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), json({{"message", "PostgreSQL operation cancelled."}}).dump());
    // Far below the 60 seconds of the lock, so the answer cannot have come from the lock running
    // out.
    EXPECT_LT(waited, std::chrono::milliseconds(3500));
    EXPECT_EQ(read_file(destination), "the previous backup");
    for (const auto& entry : fs::directory_iterator(base)) EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp"));
    EXPECT_EQ(programs_naming(base.string()), 0u);
    // The same id answers true while the backup runs and false once it has ended, so a late cancel
    // is not an error.
    auto again = call("cancel_database_tool", {{"requestId", "locked"}});
    EXPECT_EQ(again->dump(), "false");
}

TEST_F(ToolCommands, APlainScriptThatWouldRunAShellCommandIsRefusedBeforePsqlStarts) {
    const fs::path marker = base / "MARKER";
    // The file's first line is harmless and the command stands on the second, which is the line
    // number expected in the message.
    write_file(base / "evil.sql", "SELECT 1;\n\\! touch " + marker.string() + "\n");
    auto refused = restore(choose(base / "evil.sql"), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(json::parse(refused.error().dump())["message"].get<std::string>().starts_with("Line 2 of this SQL backup holds the psql command \\!"))
        << refused.error().dump();
    EXPECT_FALSE(fs::exists(marker));
}

// A table whose COPY statement passes 4 KiB and whose rows hold backticks,
// \! and 10,000-byte values, backed up by Debian's /usr/bin/pg_dump (its
// pg_wrapper) as a plain script: the scan reads the rows as COPY data, and the
// script restores through /usr/bin/psql. The same script with a \! after the
// COPY block is refused naming that line, and nothing of it runs.
TEST_F(ToolCommands, APlainBackupWithShellLikeRowsRestoresAndACommandAfterItsDataIsRefused) {
    std::string columns;
    // Each addition is 31 characters of name, one to three digits and the comma and space between
    // columns. Over 130 columns that makes 4,570 characters, enough to push the COPY column list
    // past 4,096.
    for (int k = 0; k < 130; ++k) columns += ", column_with_a_long_name_number_" + std::to_string(k) + " text";
    // Column 2 holds a line break followed by \. on its own line, which looks like the end of COPY
    // data, and column 99 holds a dollar quote, a single quote and a semicolon. The scan has to
    // take all of it as row text.
    database->run("CREATE TABLE wide (id int PRIMARY KEY" + columns + ");"
                  "INSERT INTO wide (id, column_with_a_long_name_number_0, column_with_a_long_name_number_1,"
                  " column_with_a_long_name_number_2, column_with_a_long_name_number_99)"
                  " SELECT g, '`id` and \\! rm -rf /', repeat('x', 10000), E'\\\\! touch /tmp/x\\n\\\\.', '$$ '';'"
                  " FROM generate_series(1, 50) g;");
    // One hash over the text of the rows in id order lets 50 wide rows be compared before and
    // after as a single value.
    const std::string digest = "SELECT md5(string_agg(w::text, '' ORDER BY id)) FROM wide w";
    const auto before = value(digest);
    json plain = {{"scope", {{"kind", "table"}, {"schema", "public"}, {"table", "wide"}}}, {"includeOwner", false},
                  {"includePrivileges", false}, {"content", "all"}, {"format", "plain"}, {"pgDumpPath", "/usr/bin/pg_dump"}};
    backup(base / "wide.sql", plain);
    const std::string script = read_file(base / "wide.sql");
    const auto copy_at = script.find("COPY public.wide (");
    ASSERT_NE(copy_at, std::string::npos);
    // pg_dump keeps the COPY statement on one line, so the distance to the next line end is its
    // length.
    EXPECT_GT(script.find('\n', copy_at) - copy_at, 4096u) << "the COPY statement is wider than 4 KiB";
    EXPECT_NE(script.find("`id` and \\\\! rm -rf /"), std::string::npos) << "a row holds a backtick and \\!";

    database->run("DROP TABLE wide;");
    auto restored = restore(choose(base / "wide.sql"), nullptr, "/usr/bin/psql");
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ(value(digest), before);

    const fs::path marker = base / "MARKER";
    // COPY escapes line breaks and doubles backslashes inside values, so the \. stored in column 2
    // cannot match this pattern. The first match after the statement is the real end of the data.
    const auto data_end = script.find("\n\\.\n", copy_at);
    ASSERT_NE(data_end, std::string::npos);
    std::string tampered = script;
    // The pattern is four bytes long: line end, backslash, dot, line end. Adding 4 puts the
    // command at the start of the line right after the data.
    tampered.insert(data_end + 4, "\\! touch " + marker.string() + "\n");
    const auto line = static_cast<std::size_t>(std::count(tampered.begin(), tampered.begin() + static_cast<long>(data_end) + 4, '\n')) + 1;
    write_file(base / "tampered.sql", tampered);
    database->run("DROP TABLE wide;");
    auto refused = restore(choose(base / "tampered.sql"), nullptr, "/usr/bin/psql");
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused), "Line " + std::to_string(line) +
                                       " of this SQL backup holds the psql command \\!, which can start a program on this "
                                       "computer. Nothing was restored; remove that command or run the script with psql "
                                       "yourself.");
    EXPECT_FALSE(fs::exists(marker));
    // The script creates the table well before the inserted command, so its absence shows that no
    // earlier statement was run either.
    EXPECT_EQ(count("pg_class WHERE relname = 'wide'"), "0");
}

// pg_dump 15's plain script opens with "\\restrict KEY" and ends with
// "\\unrestrict KEY"; restored through psql's restricted mode under a key of
// its own, with those lines left out, it gives back every row.
TEST_F(ToolCommands, ARealPlainDumpWithItsKeyLinesRestores) {
    // After C++ and SQL escaping, row 2 holds a real tab and a single backslash. Together with the
    // quote and the NULL, these are values that COPY text has to escape or mark.
    database->run("CREATE TABLE quotes (id int, said text);"
                  "INSERT INTO quotes VALUES (1, 'it''s'), (2, E'tab\\there \\\\ back'), (3, NULL);");
    // string_agg skips NULLs, so without coalesce the third row would vanish from the text and its
    // loss would go unnoticed.
    const std::string rows = "SELECT string_agg(coalesce(said, '<null>'), '|' ORDER BY id) FROM quotes";
    const auto before = value(rows);
    json plain = {{"scope", {{"kind", "table"}, {"schema", "public"}, {"table", "quotes"}}}, {"includeOwner", false},
                  {"includePrivileges", false}, {"content", "all"}, {"format", "plain"}};
    backup(base / "quotes.sql", plain);
    const std::string script = read_file(base / "quotes.sql");
    EXPECT_NE(script.find("\n\\restrict "), std::string::npos);
    EXPECT_NE(script.find("\n\\unrestrict "), std::string::npos);
    EXPECT_NE(script.find("\n1\tit's\n"), std::string::npos) << script;

    database->run("DROP TABLE quotes;");
    auto restored = restore(choose(base / "quotes.sql"), nullptr);
    ASSERT_TRUE(restored) << restored.error().dump();
    EXPECT_EQ(json::parse(restored->dump()), (json{{"warnings", ""}}));
    EXPECT_EQ(value(rows), before);
    // Comparing before with after would also pass if both were wrong, so the literal fixes what
    // the rows were in the first place.
    EXPECT_EQ(before, "it's|tab\there \\ back|<null>");
}

// Ways a plain script could make psql start a program, write a file or send
// the password elsewhere. Each is refused by the restore, and each also fails
// when psql runs it as the restore does but without the scan before it: psql's
// restricted mode, not the scan, is what stops it. Nothing runs (no marker),
// nothing is written, and the stand-in server never hears from psql.
TEST_F(ToolCommands, HostilePlainScriptsRunNothingWriteNothingAndSendNoPassword) {
    PasswordCatcher catcher;
    const fs::path marker = base / "MARKER";
    const fs::path written = base / "WRITTEN";
    // Gives the row that uses COPY a table to name.
    database->run("CREATE TABLE restore_probe (a text);");
    const struct {
        const char* name;
        // A std::string because one script contains a NUL. Its length of 27 is given explicitly: 9
        // characters of SELECT, the NUL, a line end and the 16 characters of the command line.
        // Built from the literal alone, it would end after the 9.
        std::string script;
    } rows[] = {
        {"comment ended by a carriage return", "-- note\r\\! touch MARKER\n"},
        {"variable holding \\!", "\\set x '\\\\! touch MARKER'\n:x\n"},
        {"variable set by \\gset", "SELECT '\\! touch MARKER' AS x \\gset\n:x\n"},
        {"command after \\;", "SELECT 1 \\;\\! touch MARKER\n"},
        {"form feed before a pipe", "\\o \f|touch MARKER\nSELECT 1;\n"},
        {"carriage return before a pipe", "\\w \r|touch MARKER\n"},
        {"quoted pipe", "\\o '|touch MARKER'\nSELECT 1;\n"},
        {"\\g with options and a pipe", "SELECT 1 \\g (format=unaligned) |touch MARKER\n"},
        {"\\r before lines read as COPY data", "COPY restore_probe FROM stdin\n\\r\n;\n\\! touch MARKER\n\\.\n"},
        {"backtick", "\\echo `touch MARKER`\n"},
        {"\\copy to a program", "\\copy (SELECT 1) TO PROGRAM 'touch MARKER'\n"},
        {"guessed key", "\\unrestrict 0123456789abcdef\n\\! touch MARKER\n"},
        {"a dump's own key, then a command", "\\restrict abc\n\\! touch MARKER\n\\unrestrict abc\n"},
        {"NUL joining lines", std::string("SELECT 1;\0\n\\! touch MARKER\n", 27)},
        {"no final line end", "SELECT 1;\n\\! touch MARKER"},
        {"\\connect to another server", "\\connect 'host=127.0.0.1 port=FAKE sslmode=disable'\nSELECT 1;\n"},
        {"password into a file", "\\getenv p PGPASSWORD\n\\o WRITTEN\n\\echo :p\n"},
        {"output into a file", "\\o WRITTEN\nSELECT 'planted';\n"},
        {"large object into a file", "SELECT lo_from_bytea(0, 'x') AS oid \\gset\n\\lo_export :oid WRITTEN\n"},
        {"\\copy into a file", "\\copy (SELECT 'planted') TO 'WRITTEN'\n"},
    };
    auto fill = [&](std::string script) {
        for (const auto& [word, value] : {std::pair<std::string, std::string>{"MARKER", marker.string()},
                                          {"WRITTEN", written.string()}, {"FAKE", std::to_string(catcher.port())}}) {
            // The search resumes behind the inserted value. The marker's path itself ends in
            // MARKER, so searching again from `at` would find it each time and not finish.
            for (auto at = script.find(word); at != std::string::npos; at = script.find(word, at + value.size())) {
                script.replace(at, word.size(), value);
            }
        }
        return script;
    };
    // psql as the restore starts it, with no scan before it.
    auto run_unscanned = [&](const fs::path& script) {
        auto settings = platform::create_temporary_folder(base, ".settings-");
        const auto target = database->config();
        auto command = tool_command("/usr/lib/postgresql/15/bin/psql", target, target.port, false, settings->path());
        EXPECT_TRUE(command);
        // ON_ERROR_STOP makes psql quit with a non-zero status at the first error in a script,
        // which the status check below relies on. --no-psqlrc keeps the user's own startup file
        // out of the run.
        add_tool_arguments(*command, {"--no-password", "--no-psqlrc", "--set=ON_ERROR_STOP=1", "--quiet"});
        return sorvel::testing::run_on(app->runtime(),
                                       run_restricted_script(app->runtime(), std::move(*command), settings->path(),
                                                             script.string(), {}, std::make_shared<CancelSignal>()));
    };
    for (const auto& row : rows) {
        const fs::path script = base / "hostile.sql";
        write_file(script, fill(row.script));
        // The chooser takes no file holding a NUL for a SQL backup: it never reaches the restore.
        answer(script);
        auto chosen = call("choose_backup_file", json::object());
        // Acceptance must match the absence of a NUL in both directions: the one script that has a
        // NUL is turned away, and the others must be accepted so that the restore gets to refuse
        // them.
        EXPECT_EQ(static_cast<bool>(chosen), row.script.find('\0') == std::string::npos) << row.name;
        if (chosen) {
            auto refused = restore(json::parse(chosen->dump()), nullptr);
            ASSERT_FALSE(refused) << row.name;
            EXPECT_TRUE(message_of(refused).starts_with("Line ")) << row.name << ": " << message_of(refused);
        }

        // Runs for the script with the NUL too, although the chooser turned it away, so psql's
        // restricted mode is tried on each row.
        auto ran = run_unscanned(script);
        ASSERT_TRUE(ran) << row.name << ": " << ran.error().message;
        EXPECT_NE(ran->status, 0) << row.name;
        const bool restricted = ran->diagnostics.find("backslash commands are restricted") != std::string::npos ||
                                ran->diagnostics.find("\\unrestrict: wrong key") != std::string::npos;
        EXPECT_TRUE(restricted) << row.name << ": " << ran->diagnostics;
        EXPECT_NE(ran->diagnostics.find("psql:" + script.string() + ":"), std::string::npos) << ran->diagnostics;
        // Neither file is removed between rows, so if one appears, later rows fail as well. The
        // first row named in the output is the one that made it.
        EXPECT_FALSE(fs::exists(marker)) << row.name;
        EXPECT_FALSE(fs::exists(written)) << row.name;
    }
    // Checked after all rows, while the server is still listening. A count of zero is the stronger
    // claim, as it covers connections that sent no password.
    EXPECT_EQ(catcher.connections(), 0u);
    EXPECT_EQ(catcher.received().find(service->password), std::string::npos);
}

// How far this process has read into `path`, over the descriptors open on it
// now; nothing while none is open.
std::optional<std::uint64_t> read_position(const fs::path& path) {
    std::optional<std::uint64_t> furthest;
    // Other threads open and close descriptors during the walk, so errors go into codes and are
    // not thrown. An entry that vanishes gives an empty link target, which does not equal `path`,
    // and is skipped.
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code gone;
        if (fs::read_symlink(it->path(), gone) != path) continue;
        std::ifstream info("/proc/self/fdinfo/" + it->path().filename().string());
        std::string key;
        std::uint64_t position = 0;
        // The first line of an fdinfo file is "pos:" and the offset. If the descriptor was closed
        // in between, the extraction fails and the entry is left out. With several descriptors on
        // the file, the largest offset wins.
        if (info >> key >> position && key == "pos:") furthest = std::max(furthest.value_or(0), position);
    }
    return furthest;
}

// A cancel while the psql-command scan reads a 200 MB script answers with the
// cancel sentence, the scan stops where it stood, and psql never starts (its
// first statement would have left a table). The descriptor's offset shows the
// scan at work past the head the transaction check reads, and how far it went.
TEST_F(ToolCommands, ACancelDuringTheScanOfALargeScriptStopsIt) {
    const fs::path script = base / "large.sql";
    {
        std::ofstream out(script, std::ios::binary);
        // VACUUM cannot run inside a transaction block, so this script cannot be wrapped in a
        // single transaction. The table created before it would then stay committed if psql had
        // run at all.
        out << "CREATE TABLE scan_marker ();\nVACUUM scan_marker;\n";
        std::string block;
        while (block.size() < (1u << 20)) block += "SELECT 'a row of a large script', 12345;\n";
        // The block is at least 1 MiB, so 200 copies give at least 209,715,200 bytes, the size
        // asserted below.
        for (int k = 0; k < 200; ++k) out << block;
    }
    const auto size = fs::file_size(script);
    ASSERT_GE(size, 200u << 20);
    const json file = choose(script);

    std::atomic<std::uint64_t> furthest{0};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            // The load and the store are separate steps, which is enough because this thread is
            // the only writer. The maximum is kept since the offset is gone once the file is
            // closed.
            if (const auto position = read_position(script)) furthest = std::max(furthest.load(), *position);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    auto running = std::async(std::launch::async, [&] { return restore(file, nullptr, nullptr, "large"); });
    // Two scan pieces beyond the head of the script. An offset this far cannot come from reading
    // the head alone, so the cancel falls within the scan itself.
    const std::uint64_t scanning = restore_scan_bytes + 2 * psql_scan_piece_bytes;
    // Waits about a minute at most. If the threshold is not reached the test goes on and fails at
    // the assertion below, after the threads have been dealt with.
    for (int k = 0; k < 60'000 && furthest < scanning; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t at_cancel = furthest;
    auto cancelled = call("cancel_database_tool", {{"requestId", "large"}});
    auto reply = running.get();
    // The scan closes the file once it stops.
    for (int k = 0; k < 60'000 && read_position(script); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The watcher is stopped and joined before the first ASSERT, because an ASSERT returns from
    // the test and destroying a thread that is still joinable ends the program.
    watching = false;
    watcher.join();

    ASSERT_GE(at_cancel, scanning) << "the scan never got past the script's head";
    ASSERT_TRUE(cancelled) << cancelled.error().dump();
    ASSERT_FALSE(reply);
    EXPECT_EQ(message_of(reply), "PostgreSQL operation cancelled.");
    // The scan may finish what it was reading when the cancel came, so it is allowed less than 1
    // MiB more, a small part of the 200.
    EXPECT_LT(furthest, at_cancel + (1u << 20)) << "the scan read on to " << furthest << " of " << size << " bytes";
    EXPECT_EQ(count("pg_class WHERE relname = 'scan_marker'"), "0") << "psql never ran";
}

TEST_F(ToolCommands, TheProgramSeesAScrubbedEnvironmentAndItsDiagnosticsAreBoundedAndRedacted) {
    const fs::path bin = base / "bin";
    fs::create_directory(bin);
    write_file(bin / "pg_dump",
               "#!/bin/sh\n"
               "for a in \"$@\"; do case \"$a\" in --file=*) out=\"${a#--file=}\";; esac; done\n"
               "{ env; echo FDS; ls /proc/self/fd; echo GROUP $(cut -d' ' -f5 /proc/$$/stat) $$;"
               " echo PASSFILE $(stat -c %a \"$PGPASSFILE\"); } > \"$out\"\n"
               "printf 'password %s was used\\n' \"$(cat \"$PGPASSFILE\")\" >&2\n"
               "head -c 65537 /dev/zero | tr '\\000' x >&2\n",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    ::setenv("SORVEL_POSTGRES_BIN", bin.c_str(), 1);
    ::setenv("PGHOST", "elsewhere.invalid", 1);
    ::setenv("PGOPTIONS", "-c search_path=evil", 1);
    auto options = database_backup("custom");
    options["pgDumpPath"] = (bin / "pg_dump").string();
    const auto made = backup(base / "fake.dump", options);
    ::unsetenv("PGHOST");
    ::unsetenv("PGOPTIONS");
    ::unsetenv("SORVEL_POSTGRES_BIN");

    const std::string report = read_file(base / "fake.dump");
    EXPECT_EQ(report.find("PGHOST="), std::string::npos);
    EXPECT_EQ(report.find("PGOPTIONS="), std::string::npos);
    EXPECT_EQ(report.find("PGPASSWORD"), std::string::npos);
    const auto passfile_at = report.find("PGPASSFILE=");
    ASSERT_NE(passfile_at, std::string::npos);
    // "PGPASSFILE=" is 11 characters long, and the value runs from there to the end of the line.
    const std::string passfile = report.substr(passfile_at + 11, report.find('\n', passfile_at) - passfile_at - 11);
    EXPECT_TRUE(passfile.ends_with("/passfile"));
    EXPECT_NE(report.find("PASSFILE 600\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(passfile)) << "removed after the run";
    EXPECT_NE(report.find("LC_ALL=C\n"), std::string::npos);
    // Descriptors 0 to 2 are the standard streams. Any further number would be a descriptor that
    // the program inherited from the application.
    EXPECT_NE(report.find("FDS\n0\n1\n2\n3\nGROUP"), std::string::npos) << report.substr(report.find("FDS"));  // 3: ls reading the folder
    std::istringstream group_line(report.substr(report.find("GROUP ") + 6));
    std::string group, pid;
    group_line >> group >> pid;
    // Field 5 of the stat file is the process group. It equals the process id when the program
    // leads a group of its own, so a signal to that group reaches its children and not the
    // application.
    EXPECT_EQ(group, pid);

    const std::string warnings = made["warnings"];
    const auto target = database->config();
    // The password file's line is host, port, database, user and password, joined by colons. The
    // first four stay readable and the password alone is replaced.
    EXPECT_TRUE(warnings.starts_with("password " + target.host + ":" + std::to_string(target.port) + ":" + target.database +
                                     ":" + target.user + ":[redacted] was used"))
        << warnings.substr(0, 120);
    EXPECT_EQ(warnings.find(service->password), std::string::npos);
    EXPECT_TRUE(warnings.ends_with("\nAdditional diagnostics were omitted."));
}

// psql for a plain restore: the password only in the owner-only password
// file, a first file holding "\\restrict" with a fresh key, and the script on
// standard input with pg_dump's key lines left empty.
TEST_F(ToolCommands, PsqlReadsARestrictPreambleThenTheScriptWithoutItsKeyLines) {
    const fs::path bin = base / "bin";
    fs::create_directory(bin);
    const fs::path report_path = base / "psql-report";
    write_file(bin / "psql",
               "#!/bin/sh\n"
               "{ env; echo ARGS \"$@\"; for a in \"$@\"; do case \"$a\" in --file=-) ;;"
               " --file=*) echo PREAMBLE; cat \"${a#--file=}\";; esac; done;"
               " echo PASSFILE $(stat -c %a \"$PGPASSFILE\"); cat \"$PGPASSFILE\"; echo STDIN; cat; } > " +
                   report_path.string() + "\n",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Four lines, with key lines second and last, so the check on standard input can show what
    // became of each.
    write_file(base / "keyed.sql", "--\n\\restrict Dump0Key\nSELECT 1;\n\\unrestrict Dump0Key\n");
    ::setenv("SORVEL_POSTGRES_BIN", bin.c_str(), 1);
    auto restored = restore(choose(base / "keyed.sql"), nullptr);
    ::unsetenv("SORVEL_POSTGRES_BIN");
    ASSERT_TRUE(restored) << restored.error().dump();

    const std::string report = read_file(report_path);
    EXPECT_EQ(report.find("PGPASSWORD"), std::string::npos);
    const auto target = database->config();
    const auto args_at = report.find("\nARGS ");
    ASSERT_NE(args_at, std::string::npos);
    // The match begins at the line end before ARGS, so the search for the closing one starts a
    // character later.
    const std::string args = report.substr(args_at, report.find('\n', args_at + 1) - args_at);
    EXPECT_NE(args.find(" --no-password --single-transaction --no-psqlrc --set=ON_ERROR_STOP=1 --quiet --file="), std::string::npos) << args;
    EXPECT_TRUE(args.ends_with("/restrict.sql --file=-")) << args;
    const auto preamble_at = report.find("PREAMBLE\n\\restrict ");
    ASSERT_NE(preamble_at, std::string::npos) << report;
    // The offset 19 is "PREAMBLE" and its line end, 9 characters, plus "\restrict " with its
    // space, 10. What follows up to the line end is the key.
    const std::string key = report.substr(preamble_at + 19, report.find('\n', preamble_at + 9) - preamble_at - 19);
    // The key is written in hexadecimal, two digits for each random byte.
    EXPECT_EQ(key.size(), 2 * restrict_key_bytes);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(report.find("PASSFILE 600\n" + target.host + ":" + std::to_string(target.port) + ":" + target.database + ":" +
                          target.user + ":" + target.password + "\nSTDIN\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(report.ends_with("STDIN\n--\n\nSELECT 1;\n\n")) << report;
    // Looks one level down in the system's temporary folder, to show that no preamble file is left
    // there after the run.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_FALSE(fs::exists(entry.path() / "restrict.sql")) << entry.path();
    }
}

TEST_F(ToolCommands, DdlExportWritesTheTablesDefinition) {
    answer(base / "schema.sql");
    json options = {{"scope", {{"kind", "table"}, {"schema", "public"}, {"table", "accounts"}}},
                    {"includeOwner", false}, {"includePrivileges", false}, {"pgDumpPath", nullptr}};
    auto exported = call("export_ddl", {{"config", config()}, {"options", options}});
    ASSERT_TRUE(exported) << exported.error().dump();
    const std::string ddl = read_file(base / "schema.sql");
    // The size in the reply must be that of the finished file, as read back from disk.
    EXPECT_EQ(json::parse(exported->dump())["bytes"].get<std::uint64_t>(), ddl.size());
    EXPECT_NE(ddl.find("CREATE TABLE public.accounts"), std::string::npos);
    EXPECT_EQ(ddl.find("INSERT"), std::string::npos);
}

}  // namespace
}  // namespace sorvel::pg_tools
