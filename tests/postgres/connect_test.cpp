/*
 * Connects to a running PostgreSQL fixture through connect_postgres and checks the outcome, either
 * a usable connection or an AppError whose message, code and detail are compared. The ConnectTest
 * cases start from fixture_config and change the settings in question, so a refusal can be traced
 * to that change. They go through passwords, dead and silent ports, TLS modes, CA files, the Unix
 * socket and the process environment. Files written on the way live in a temporary directory that
 * is removed after each test. The last test needs no server, since validate_connection_target
 * judges the settings alone.
 */
#include <sys/wait.h>

#include <cstdlib>

#include <asio/ip/tcp.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "postgres/ca_file.hpp"
#include "postgres/client_environment.hpp"
#include "platform/child_process.hpp"
#include "platform/process_environment.hpp"
#include "postgres/connection_target.hpp"
#include "database/database_test_support.hpp"
#include "direct_relay.hpp"
#include "support/files.hpp"

namespace sorvel::postgres {
namespace {

using testing::connect_or_fail;
using testing::fixture_config;
using testing::run_on;
using testing::scalar;

// If the service is not running, the ASSERT in SetUp fails and the test body is not run, so the
// tests may take service as filled in.
class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        // The process id keeps test programs that run at the same time out of each other's
        // directory. Tests within one process run in turn and can reuse the name.
        directory = std::filesystem::temp_directory_path() / ("sorvel-connect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Runs the connecting coroutine on the runtime and hands back its outcome, so a test can look
    // into the error of a refused connection. The config is taken by value, which lets a test go
    // on changing its own copy between calls. A relay changes where the connection leads, while
    // the host name in the config still counts for TLS.
    std::expected<postgres::SharedConnection, AppError> connect(model::ConnectionConfig config,
                                                                          postgres::LoopbackRelay relay = {}) {
        return run_on(runtime, postgres::connect_postgres(std::move(config), std::move(relay)));
    }
    // Returns the full path for use in a config. Writing the same name again has to replace the
    // old content, which the table of bad CA files relies on.
    std::string write_file(const std::string& name, const std::string& content) {
        const auto path = (directory / name).string();
        testing::write_file(path, content);
        return path;
    }
    std::string fixture_ca_pem() { return testing::read_file(service.ca_file); }

    command::Runtime runtime;
    testing::PostgresService service;
    std::filesystem::path directory;
};

// The message must be the server's bare sentence, with libpq's words about the address and the
// severity taken off.
TEST_F(ConnectTest, WrongPasswordAnswersTheServerMessageWith28P01) {
    auto config = fixture_config(service);
    config.password = "wrong";
    auto failed = connect(config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "28P01");
    EXPECT_EQ(failed.error().message, "password authentication failed for user \"" + service.user + "\"");
}

// What psql prints on standard error for a connection to the fixture as `user` with `password` and `sslmode`.
std::string psql_connect_error(const testing::PostgresService& service, const std::string& user,
                               const std::string& password, const std::string& sslmode) {
    // at() throws if the fixture names no program directory, which ends the test instead of
    // running some other psql.
    const std::string psql = testing::service_environment("postgres")->at("SORVEL_TEST_PG_BIN") + "/psql";
    // -X skips the user's psqlrc, and -w keeps psql from asking for a password, which would hang
    // the test. The password goes in through PGPASSWORD because psql has no option for it.
    auto child = platform::spawn_child_with(psql, {psql, "-X", "-w", "-c", "SELECT 1", "-h", service.host, "-p", service.port,
                                                   "-U", user, "-d", service.database},
                                            {"PGPASSWORD=" + password, "PGSSLMODE=" + sslmode, "PGCONNECT_TIMEOUT=10"},
                                            {.output = platform::ChildStream::null_device}, false);
    // This text holds neither of the sentences the caller looks for, so its search fails and
    // prints it.
    if (!child) return "psql could not start";
    // Standard error is read before the wait, because a child blocked on a full pipe would not
    // exit.
    auto text = platform::read_capped(child->error.get(), 1 << 20);
    int status = 0;
    waitpid(child->pid, &status, 0);
    return text.value_or("");
}

// A wrong password with "prefer" against a server that refuses plain connections: libpq tries with TLS (the
// password fails) and again without (the server refuses). The password is the cause and leads; the second
// attempt's sentence stays, as psql shows both.
TEST_F(ConnectTest, PreferKeepsBothAttemptsWithTheWrongPasswordFirst) {
    const auto user = testing::service_environment("postgres")->at("SORVEL_TEST_PG_TLS_ONLY_USER");
    auto config = fixture_config(service);
    config.user = user;
    config.password = "wrong";
    config.tls = model::TlsMode::prefer;
    auto failed = connect(config);
    ASSERT_FALSE(failed);
    // psql makes the same two attempts and serves as the reference. Both sentences must be in its
    // output first, so a fixture that no longer refuses plain connections is told apart from a
    // mistake in merging the two reports.
    const auto psql = psql_connect_error(service, user, "wrong", "prefer");
    const std::string password_sentence = "password authentication failed for user \"" + user + "\"";
    const std::string refusal = "pg_hba.conf rejects connection for host \"" + service.host + "\", user \"" + user +
                                "\", database \"" + service.database + "\", no encryption";
    ASSERT_NE(psql.find(password_sentence), std::string::npos) << psql;
    ASSERT_NE(psql.find(refusal), std::string::npos) << psql;
    EXPECT_EQ(failed.error().message, password_sentence);
    EXPECT_EQ(failed.error().code, "28P01");
    EXPECT_EQ(failed.error().detail, "Another attempt failed too: " + refusal + " (SQLSTATE 28000).");

    // The right password over TLS connects.
    config.password = service.password;
    auto connected = connect(config);
    ASSERT_TRUE(connected) << connected.error().message;
}

TEST_F(ConnectTest, ClosedPortAnswersTheConnectFailureWithTheSystemText) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The number is read while the acceptor is open; once
    // it is closed nothing listens there, and the kernel refuses the connection.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    auto config = fixture_config(service);
    config.port = port;
    auto failed = connect(config);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "error connecting to server");
    EXPECT_NE(failed.error().detail.value_or("").find("Connection refused"), std::string::npos);
    // No server took part, so there is no SQLSTATE to report.
    EXPECT_FALSE(failed.error().code);
}

TEST_F(ConnectTest, SilentListenerTimesOut) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});  // listens, never accepts
    auto config = fixture_config(service);
    config.port = silent.local_endpoint().port();
    // The kernel completes the TCP handshake from the listen queue, so the connect succeeds at
    // socket level and it is the missing server answer that runs into the time limit.
    auto failed = connect(config);
    ASSERT_FALSE(failed);
    // Comparing the whole error also rules out a stray detail from libpq.
    EXPECT_EQ(failed.error(), app_error_from_message("The PostgreSQL connection timed out."));
}

TEST_F(ConnectTest, VerifyChecksTheChainAndTheHostName) {
    auto config = fixture_config(service);
    config.tls = model::TlsMode::verify;
    // The blanks around the path must be trimmed before the file is opened, or the connects below
    // fail.
    config.ssl_root_cert = "  " + service.ca_file + " ";
    // The fixture's certificate has to cover both, since this mode checks the host as written and
    // not just the chain.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        config.host = host;
        auto connection = connect_or_fail(runtime, config);
        ASSERT_TRUE(connection) << host;
        // This is the server's own view of the session, so "t" shows that it really runs over TLS.
        EXPECT_EQ(scalar(runtime, connection, "SELECT ssl FROM pg_catalog.pg_stat_ssl WHERE pid = pg_backend_pid()"),
                  "t");
    }
    // The same server reached under another name, as through a tunnel's loopback end.
    config.host = "db.sorvel.test";
    // The relay leads to the fixture's port, so the made-up name need not resolve, and the chain
    // is the one accepted above. What remains to fail is the comparison of the name with the
    // certificate, and the detail has to mention that name.
    auto wrong_name = connect(config, testing::direct_relay(static_cast<std::uint16_t>(std::stoi(service.port))));
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().message, "error performing TLS handshake");
    EXPECT_NE(wrong_name.error().detail.value_or("").find("db.sorvel.test"), std::string::npos);
    // verifyca accepts the other name, the chain being good.
    config.tls = model::TlsMode::verifyca;
    EXPECT_TRUE(connect(config, testing::direct_relay(static_cast<std::uint16_t>(std::stoi(service.port)))));
    // Without a CA file the system bundle decides, which does not know the test CA.
    config.tls = model::TlsMode::verify;
    config.host = "127.0.0.1";
    // A blank path counts as no path. Taken as a file name, it would fail with the message about a
    // certificate that cannot be opened, not with a handshake error.
    config.ssl_root_cert = " ";
    auto untrusted = connect(config);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message, "error performing TLS handshake");
}

TEST_F(ConnectTest, RequireWithChannelBindingUsesScramPlus) {
    auto config = fixture_config(service);
    config.tls = model::TlsMode::require;
    config.channel_binding = model::ChannelBindingMode::require;
    // libpq refuses to finish SCRAM without channel binding here, so success means SCRAM-SHA-256-PLUS.
    auto connection = connect_or_fail(runtime, config);
    ASSERT_TRUE(connection);
    // Five characters are enough: TLSv1.2 and TLSv1.3 both give "TLSv1", while a session without
    // TLS has no version.
    EXPECT_EQ(scalar(runtime, connection,
                     "SELECT version FROM pg_catalog.pg_stat_ssl WHERE pid = pg_backend_pid()").substr(0, 5),
              "TLSv1");
    // Channel binding ties the login to the TLS channel, so it cannot be had without TLS. The
    // config still demands it, and the connect must fail rather than drop the demand.
    config.tls = model::TlsMode::disable;
    auto refused = connect(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "authentication error");
    EXPECT_EQ(refused.error().detail, "server did not use channel binding");
}

TEST_F(ConnectTest, CaFileIsReadAsPemOrDerWithinLimits) {
    const std::string pem = fixture_ca_pem();
    // DER form of the fixture CA is trusted like the PEM form.
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_TRUE(certificate);
    // A null pointer makes i2d_X509 allocate the buffer itself. The buffer then belongs to the
    // caller, who releases it with OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int der_length = i2d_X509(certificate, &der);
    X509_free(certificate);
    // The length is passed along because DER is binary and may hold zero bytes.
    const std::string der_path = write_file("ca.der", std::string(reinterpret_cast<char*>(der), der_length));
    OPENSSL_free(der);
    auto config = fixture_config(service);
    config.tls = model::TlsMode::verify;
    config.ssl_root_cert = der_path;
    EXPECT_TRUE(connect(config));

    // Text outside the certificate blocks is dropped, while a repeated certificate is kept twice.
    // With a fixture PEM of 20 lines the result must have 40; keeping "comment" and "between"
    // would make it 42.
    auto two = postgres::read_ca_certificates(write_file("two.pem", "comment\n" + pem + "between\n" + pem));
    ASSERT_TRUE(two);
    EXPECT_EQ(std::count(two->begin(), two->end(), '\n'), 2 * std::count(pem.begin(), pem.end(), '\n'));

    struct Case {
        std::string content;
        std::string sentence;
    };
    // The rows are an empty file, a block without its end marker, a closed block whose body is not
    // Base64, and a file one byte over the limit. The last one is refused for its size, whatever
    // it contains.
    const Case cases[] = {
        {"", "The TLS CA certificate must contain valid PEM or DER certificate data."},
        {"-----BEGIN CERTIFICATE-----\nAAAA\n", "The TLS CA certificate contains incomplete PEM data."},
        {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
         "The TLS CA certificate contains invalid PEM data."},
        {std::string(postgres::max_ca_file_bytes + 1, 'a'), "The TLS CA certificate must be a regular file no larger than 1 MB."},
    };
    for (const auto& c : cases) {
        auto read = postgres::read_ca_certificates(write_file("case.pem", c.content));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.sentence);
    }
    // The limit itself is still allowed: this file gets past the size check and fails on its
    // content instead.
    auto exact = postgres::read_ca_certificates(write_file("exact.pem", std::string(postgres::max_ca_file_bytes, 'a')));
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error().message, "The TLS CA certificate must contain valid PEM or DER certificate data.");

    // "require" reads the file although it does not verify; "disable" never reads it.
    config.ssl_root_cert = (directory / "missing.pem").string();
    config.tls = model::TlsMode::require;
    auto missing = connect(config);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cannot open the selected TLS CA certificate: No such file or directory");
    config.tls = model::TlsMode::disable;
    EXPECT_TRUE(connect(config));
}

TEST_F(ConnectTest, UnixSocketConnectsWithoutTls) {
    auto config = fixture_config(service);
    // Once trimmed, the host starts with a slash, which libpq takes as the directory of a Unix
    // socket.
    config.host = " " + (*testing::service_environment("postgres"))["SORVEL_TEST_PG_DATA"] + "/socket ";
    config.tls = model::TlsMode::prefer;
    auto connection = connect_or_fail(runtime, config);
    ASSERT_TRUE(connection);
    // With "prefer" the connection goes on without TLS, so the server answers "f".
    EXPECT_EQ(scalar(runtime, connection, "SELECT ssl FROM pg_catalog.pg_stat_ssl WHERE pid = pg_backend_pid()"), "f");
    // PostgreSQL offers no TLS there, so a mode that demands TLS fails like a declined TLS request.
    config.tls = model::TlsMode::require;
    auto refused = connect(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "error performing TLS handshake");
}

TEST_F(ConnectTest, LibpqSeesNoOutsideSettings) {
    ::setenv("PGPASSWORD", service.password.c_str(), 1);
    ::setenv("PGOPTIONS", "-c search_path=outside", 1);
    // Has to come after the two setenv calls and before the first connect, since libpq reads the
    // environment as it connects. The values are not lost: process_environment_value still answers
    // the password, while getenv no longer finds it.
    postgres::isolate_client_environment();
    EXPECT_EQ(platform::process_environment_value("PGPASSWORD"), service.password);
    EXPECT_EQ(std::getenv("PGPASSWORD"), nullptr);
    auto config = fixture_config(service);
    auto connection = connect_or_fail(runtime, config);
    ASSERT_TRUE(connection);
    // This is PostgreSQL's default path. Had PGOPTIONS got through, the answer would be "outside".
    EXPECT_EQ(scalar(runtime, connection, "SHOW search_path"), "\"$user\", public");
    // PGPASSWORD was set to the right password, so with an empty one in the config this connect
    // would succeed if libpq could still see the variable.
    config.password = "";
    auto no_password = connect(config);
    ASSERT_FALSE(no_password);
    EXPECT_EQ(no_password.error().message, "authentication error");
}

TEST(ConnectionTarget, RefusesWhatCannotWork) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string database;
        std::string user;
        bool tunnel;
        // Empty where the target has to be accepted.
        std::optional<std::string> sentence;
    };
    const std::string supabase = "Use the Supabase Direct connection or Session pooler URI on port 5432. Transaction "
                                 "pooling does not preserve Sorvel's database session.";
    // The blank host comes with a blank database and user, so that row also fixes that the host is
    // reported first. The user with a zero byte needs the explicit length 3, or the string would
    // end at "u". For Supabase the port decides: a pooler host passes on 5432 and is refused on
    // 6543, whatever its upper case or surrounding blanks. The Neon host is refused even on 5432,
    // because of "-pooler" in its name.
    const Case cases[] = {
        {"   ", 5432, "", "", false, "Enter a valid host."},
        {"h", 5432, " ", "u", false, "Enter a valid database."},
        {"h", 5432, "d", std::string("u\0x", 3), false, "Enter a valid user."},
        {"h", 0, "d", "u", false, "Port must be an integer between 1 and 65535."},
        {"aws-0-eu.pooler.supabase.com", 5432, "d", "u", false, std::nullopt},
        {" AWS-0-EU.Pooler.Supabase.com ", 6543, "d", "u", false, supabase},
        {"db.abc.supabase.co", 6543, "d", "u", false, supabase},
        {"ep-cool-123.eu.aws.neon.tech", 5432, "d", "u", false, std::nullopt},
        {"ep-cool-123-pooler.eu.aws.neon.tech", 5432, "d", "u", false,
         "In Neon → Connect, turn Connection pooling off and copy the direct connection string. Sorvel needs a "
         "persistent database session."},
        {"postgres.railway.internal", 5432, "d", "u", true, std::nullopt},
        {"postgres.railway.internal", 5432, "d", "u", false,
         "Use Railway's DATABASE_PUBLIC_URL to connect from this computer. The private address is only reachable "
         "inside Railway."},
        {"/var/run/postgresql", 5432, "d", "u", false, std::nullopt},
    };
    for (const auto& c : cases) {
        model::ConnectionConfig config;
        config.host = c.host;
        config.port = c.port;
        config.database = c.database;
        config.user = c.user;
        // The enabled tunnel is what separates the two rows with the private host name: accepted
        // with it, refused without.
        if (c.tunnel) {
            config.ssh.emplace();
            config.ssh->enabled = true;
        }
        auto checked = postgres::validate_connection_target(config);
        if (c.sentence) {
            ASSERT_FALSE(checked) << c.host;
            EXPECT_EQ(checked.error(), app_error_from_message(*c.sentence));
        } else {
            EXPECT_TRUE(checked) << c.host;
        }
    }
    model::ConnectionConfig disabled_tunnel;
    disabled_tunnel.host = "postgres.railway.internal";
    disabled_tunnel.database = disabled_tunnel.user = "x";
    // Tunnel settings that are present but not switched on must not count as a tunnel.
    disabled_tunnel.ssh = model::SshConfig{};
    EXPECT_FALSE(postgres::validate_connection_target(disabled_tunnel));
}

}  // namespace
}  // namespace sorvel::postgres
