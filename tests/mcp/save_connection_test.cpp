// save_connection: what a new data source gets, what an edit may change, and
// the guards that keep the user's safety settings.
#include <gtest/gtest.h>

#include <regex>

#include "fixtures.hpp"

namespace sorvel::mcp {
namespace {

using testing::json;
using testing::source;

// Builds the project in memory. mcp_save_connection changes the project it is given and returns
// the connection id or a sentence, so these tests need no data directory.
model::ProjectWorkspace project_with(std::vector<model::ImportedSource> sources) {
    model::ProjectWorkspace project;
    project.id = "p";
    project.name = "P";
    project.profiles = std::move(sources);
    return project;
}

TEST(SaveConnection, NewSourceTakesDefaultsAndNeverASecret) {
    auto project = project_with({});
    // The password, mcpAccess and sslRootCert are accepted without an error but dropped, as the
    // checks below show; a client learns of this only from the stored source.
    auto id = mcp_save_connection(project, json::parse(R"({"host":"h","database":"sales","user":"u","password":"x",)"
                                                       R"("mcpAccess":true,"sslRootCert":"/ca"})"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, std::regex("local:mcp-[0-9]+-[0-9]+-[0-9]+")));
    const auto& added = project.profiles.at(0);
    // Without a name the source takes that of its database.
    EXPECT_EQ(added.config.name, "sales");
    EXPECT_EQ(added.config.port, 5432);
    EXPECT_EQ(added.config.tls, model::TlsMode::prefer);
    EXPECT_EQ(added.config.password, "");
    EXPECT_FALSE(added.config.mcp_access);
    EXPECT_FALSE(added.config.ssl_root_cert);
    EXPECT_FALSE(added.config.read_only);
    // The password sent was discarded, so the source must be marked as still needing one.
    EXPECT_TRUE(added.requires_password);

    EXPECT_EQ(mcp_save_connection(project, json::parse(R"({"database":"d","user":"u"})")).error(),
              "The connection is incomplete or invalid: missing field `host`");
    // Only the start is compared, because the rest is the parser's own wording for an unknown TLS
    // mode.
    EXPECT_TRUE(mcp_save_connection(project, json::parse(R"({"host":"h","database":"d","user":"u","tls":"bogus"})"))
                    .error()
                    .starts_with("The connection is incomplete or invalid: "));
    // Here the missing host is that of the tunnel: the connection has one, but the empty “ssh”
    // object does not. The sentence is the same in both cases.
    EXPECT_EQ(mcp_save_connection(project, json::parse(R"({"host":"h","database":"d","user":"u","ssh":{}})")).error(),
              "The connection is incomplete or invalid: missing field `host`");
    // None of the three refused calls may have added a source, so the first is still alone.
    EXPECT_EQ(project.profiles.size(), 1u);

    // "connection" that is not a string adds; a duplicate name then cannot be resolved.
    ASSERT_TRUE(mcp_save_connection(project, json::parse(R"({"connection":7,"host":"h","database":"sales","user":"u"})")));
    EXPECT_EQ(project.profiles.size(), 2u);
    EXPECT_EQ(mcp_save_connection(project, json::parse(R"({"connection":"sales","port":1})")).error(),
              "Several connections are named “sales”. Use the connection id.");
}

// The Data Sources dialog's rules and those of every stored data source.
TEST(SaveConnection, FieldsFollowTheDialogsRules) {
    // One byte over the limit of 512; the last check of this test covers exactly 512.
    const std::string big(513, 'h');
    // The first host passes its length, 6, because a plain C string would end at the NUL and lose
    // “evil”. U+0085 and U+009B are control characters above ASCII, two bytes each in UTF-8, so a
    // test for bytes below 0x20 would miss them. Cases with “connection” edit the existing source
    // and the others add one; both kinds must obey the same rules.
    const struct {
        json arguments;
        const char* sentence;
    } cases[] = {
        {{{"host", std::string("h\0evil", 6)}, {"database", "d"}, {"user", "u"}},
         "Enter a host of at most 512 bytes without control characters."},
        {{{"host", big}, {"database", "d"}, {"user", "u"}}, "Enter a host of at most 512 bytes without control characters."},
        {{{"host", std::string(1024 * 1024, 'h')}, {"database", "d"}, {"user", "u"}},
         "Enter a host of at most 512 bytes without control characters."},
        {{{"host", "h"}, {"database", "sa\nles"}, {"user", "u"}},
         "Enter a database of at most 512 bytes without control characters."},
        {{{"host", "h"}, {"database", "d"}, {"user", "an\u0085alyst"}},
         "Enter a user of at most 512 bytes without control characters."},
        {{{"host", " "}, {"database", "d"}, {"user", "u"}}, "Enter a host, database, and user."},
        {{{"host", "h"}, {"database", ""}, {"user", "u"}}, "Enter a host, database, and user."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"port", 0}}, "Enter a database port from 1 to 65535."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"ssh", {{"host", "b"}, {"user", "t"}, {"port", 0}}}},
         "Enter an SSH port from 1 to 65535."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"ssh", {{"host", " "}, {"user", "t"}}}},
         "Enter an SSH host and username."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"ssh", {{"host", "b\r"}, {"user", "t"}}}},
         "Enter an SSH host of at most 512 bytes without control characters."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"ssh", {{"host", "b"}, {"user", big}}}},
         "Enter an SSH username of at most 512 bytes without control characters."},
        {{{"connection", "s"}, {"user", "\u0007"}}, "Enter a user of at most 512 bytes without control characters."},
        {{{"connection", "s"}, {"name", "Main\u001b]0;owned\u0007"}},
         "Enter a name of at most 512 bytes without control characters."},
        {{{"host", "h"}, {"database", "d"}, {"user", "u"}, {"name", "\u009bMain"}},
         "Enter a name of at most 512 bytes without control characters."},
        {{{"connection", "s"}, {"host", ""}}, "Enter a host, database, and user."},
    };
    for (const auto& c : cases) {
        // A fresh project for each case, so no case depends on an earlier one. It always holds
        // “s”, which the editing cases refer to.
        auto project = project_with({source("s", "Main")});
        const auto before = project;
        auto saved = mcp_save_connection(project, c.arguments);
        // Output is cut to 80 characters because one case carries a host of a mebibyte. The
        // assertion must come before error(), which may not be called on a result that holds a
        // value.
        ASSERT_FALSE(saved) << c.arguments.dump().substr(0, 80);
        EXPECT_EQ(saved.error(), c.sentence) << c.arguments.dump().substr(0, 80);
        // Comparing the whole project catches a source that was added as well as one changed
        // halfway.
        EXPECT_EQ(project, before);
    }
    auto project = project_with({});
    // 512 bytes are still accepted, and so is “é”: its UTF-8 bytes lie above 0x7F, so the control
    // character check must not refuse everything outside ASCII.
    EXPECT_TRUE(mcp_save_connection(project, json{{"host", std::string(512, 'h')}, {"database", "caf\u00e9"}, {"user", "u"}}));
}

TEST(SaveConnection, SshSectionStartsWithAgentOnPort22AndEditsKeepAuthentication) {
    auto project = project_with({source("s", "Main")});
    // The source has no tunnel yet, so host and user are needed here; enabled, port and
    // authentication are left to the defaults checked below.
    ASSERT_TRUE(mcp_save_connection(project, json::parse(R"({"connection":"s","ssh":{"host":"b","user":"t"}})")));
    auto ssh = project.profiles[0].config.ssh.value();
    EXPECT_TRUE(ssh.enabled);
    EXPECT_EQ(ssh.port, 22);
    EXPECT_EQ(ssh.auth, model::SshAuthMethod::agent);

    // Gives the tunnel settings that differ from the defaults, so that the next edit would visibly
    // lose them if it rebuilt the section.
    project.profiles[0].config.ssh->auth = model::SshAuthMethod::key;
    project.profiles[0].config.ssh->private_key = "/k";
    project.profiles[0].config.ssh->known_hosts_path = "/kh";
    // Once a tunnel exists, “ssh” may name a single field: host and user are not asked for again,
    // and what is not mentioned stays.
    ASSERT_TRUE(mcp_save_connection(project, json::parse(R"({"connection":"s","ssh":{"port":2222}})")));
    ssh = project.profiles[0].config.ssh.value();
    EXPECT_EQ(ssh.port, 2222);
    EXPECT_EQ(ssh.auth, model::SshAuthMethod::key);
    EXPECT_EQ(ssh.private_key, "/k");
    EXPECT_EQ(ssh.known_hosts_path, "/kh");

    // A null is not the same as a missing field. It removes the tunnel and resets the name to that
    // of the database, “app”, while the password, not mentioned, stays.
    ASSERT_TRUE(mcp_save_connection(project, json::parse(R"({"connection":"s","ssh":null,"name":null})")));
    EXPECT_FALSE(project.profiles[0].config.ssh);
    EXPECT_EQ(project.profiles[0].config.name, "app");
    EXPECT_EQ(project.profiles[0].config.password, "secret-password");
}

TEST(SaveConnection, GuardsRefuseWeakeningEditsAndChangeNothing) {
    // Each of the three sources brings one guard into play: the marking, the access for MCP
    // clients, and credentials that come from outside.
    auto marked = source("m", "Marked");
    marked.config.read_only = true;
    marked.config.environment = model::ConnectionEnvironment::production;
    auto shared = source("s", "Shared");
    shared.config.mcp_access = true;
    auto outside = source("o", "Outside");
    outside.config.credential_sources = model::CredentialSources{model::OnePasswordSource{"op://v/i/p", ""}, {}, {}};
    // Kept const as the reference state: every case edits a copy and is compared with this.
    const auto project = project_with({marked, shared, outside});

    const std::string marking =
        "Change the TLS mode of an existing connection, or lift its read-only or production marking, in Sorvel.";
    const std::string shared_guard =
        "MCP clients may read this connection's database. Change its host, port, database, user or SSH tunnel in "
        "Sorvel.";
    const std::string outside_guard =
        "This connection reads its credentials from a password manager or environment variable. Change its host, "
        "port or SSH tunnel in Sorvel.";
    struct Case {
        const char* arguments;
        std::string sentence;  // empty: accepted
    };
    // Repeating the current value passes: “prefer” for “m” and 5432 for “s” are already set, while
    // 5433 is refused. Moving “m” to “require” is refused although it is stricter. Adding a
    // production marking to “s” is allowed, but changing that of “m” to “staging” or null is not.
    // For “o” the database may change and the host may not.
    const std::vector<Case> cases{
        {R"({"connection":"m","tls":"prefer"})", ""},
        {R"({"connection":"m","tls":null})", marking},
        {R"({"connection":"m","tls":"require","name":"x"})", marking},
        {R"({"connection":"m","readOnly":false})", marking},
        {R"({"connection":"m","readOnly":true})", ""},
        {R"({"connection":"m","environment":"staging"})", marking},
        {R"({"connection":"m","environment":null})", marking},
        {R"({"connection":"s","environment":"production"})", ""},
        {R"({"connection":"s","name":"n","searchPath":"x"})", ""},
        {R"({"connection":"s","port":5433})", shared_guard},
        {R"({"connection":"s","port":5432})", ""},
        {R"({"connection":"s","ssh":{"host":"b","user":"u"}})", shared_guard},
        {R"({"connection":"o","database":"other"})", ""},
        {R"({"connection":"o","host":"elsewhere"})", outside_guard},
    };
    for (const auto& c : cases) {
        // A new copy each time, so that an accepted edit does not carry over into the next case.
        auto edited = project;
        auto outcome = mcp_save_connection(edited, json::parse(c.arguments));
        if (c.sentence.empty()) {
            // The message reads error() only on failure, since a successful result has none.
            EXPECT_TRUE(outcome) << c.arguments << ": " << (outcome ? "" : outcome.error());
        } else {
            ASSERT_FALSE(outcome) << c.arguments;
            EXPECT_EQ(outcome.error(), c.sentence) << c.arguments;
            // Matters most for the case that sends a refused TLS mode together with the name “x”:
            // the harmless part must not be applied either.
            EXPECT_EQ(edited, project) << c.arguments;
        }
    }
}

}  // namespace
}  // namespace sorvel::mcp
