// The project tools against a real data directory: first run, reads that
// never show secrets, edits that write projects.json, and refusals that
// leave it unchanged.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fixtures.hpp"

namespace sorvel::mcp {
namespace {

using testing::DataDirectory;
using testing::json;
using testing::source;

TEST(ProjectTools, FirstCallOfAnyToolCreatesTheFirstWorkspace) {
    DataDirectory data;
    // Goes through call instead of failure, because even this refused call writes projects.json.
    // The next line shows that the first workspace is made although the tool name is unknown.
    EXPECT_EQ(data.call("no_such_tool").error(), "Unknown tool “no_such_tool”.");
    ASSERT_TRUE(std::filesystem::exists(data.projects_path()));
    const auto list = data.ok("list_projects");
    EXPECT_EQ(list, json::parse(R"([{"connections":0,"id":"default","name":"Default","openInWindow":false,"tabs":1}])"));
    const auto details = data.ok("get_project", R"({"project":"default"})");
    EXPECT_EQ(details["tabs"][0]["id"], "default-query");
    // The tool name is recognised but not run here: the answer is a fixed sentence instead of
    // “Unknown tool”.
    EXPECT_EQ(data.call("run_query", "{}").error(), database_tools_need_application);
}

TEST(ProjectTools, ReadsNeverRewriteAndNeverShowSecrets) {
    DataDirectory data;
    // Two data sources cover the different places a secret can sit: the first holds a password, a
    // certificate path and a tunnel with its own password and key, the second names an environment
    // variable as its credential source.
    auto state = workspace::first_workspace({});
    auto shared = source("local:a", "Primary");
    shared.config.mcp_access = true;
    shared.config.channel_binding = model::ChannelBindingMode::require;
    shared.config.ssl_root_cert = "/etc/ssl/ca.pem";
    model::SshConfig ssh;
    ssh.enabled = true;
    ssh.host = "bastion";
    ssh.user = "tunnel";
    ssh.password = "ssh-secret";
    ssh.private_key = "/home/u/.ssh/id";
    shared.config.ssh = ssh;
    auto plain = source("local:b", "Replica");
    plain.config.environment = model::ConnectionEnvironment::production;
    plain.config.credential_sources = model::CredentialSources{model::EnvironmentSource{"PGPASSWORD"}, {}, {}};
    state.projects[0].profiles = {shared, plain};
    state.projects[0].tabs[0].sql = "select 2";
    data.store(state);
    // The time is compared as well as the text, since rewriting the file with identical bytes
    // would leave the text equal.
    const auto before = std::filesystem::last_write_time(data.projects_path());
    const std::string text_before = data.projects_text();

    // Uses call instead of ok because ok returns the value alone and drops the changed flag.
    const auto list = data.call("list_projects", "null", {"default"});
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->changed);
    EXPECT_EQ(list->value[0]["connections"], 2);
    EXPECT_EQ(list->value[0]["openInWindow"], true);

    // “DEFAULT” is not the id “default”, as ids match exactly; it is found through the name
    // “Default”, where case is ignored.
    const auto details = data.ok("get_project", R"({"project":"DEFAULT"})", {"default"});
    const std::string dumped = details.dump();
    // The list mixes secret values with field names, so an answer that carries such a field with
    // an empty or null value fails too.
    for (const char* hidden : {"secret-password", "ssh-secret", "password", "channelBinding", "sslRootCert",
                               "credentialSources", "privateKey", "/etc/ssl", "PGPASSWORD"}) {
        EXPECT_EQ(dumped.find(hidden), std::string::npos) << hidden;
    }
    const auto& first = details["connections"][0];
    EXPECT_EQ(first["mcpAccess"], true);
    // The port was never set above, so 22 is the default. Comparing the whole object also proves
    // that no authentication method or key path slips in.
    EXPECT_EQ(first["ssh"], json::parse(R"({"enabled":true,"host":"bastion","port":22,"user":"tunnel"})"));
    // An unset environment or tunnel is left out of a connection, whereas an unset connectionId or
    // schema of a tab appears as null.
    EXPECT_FALSE(first.contains("environment"));
    const auto& second = details["connections"][1];
    EXPECT_EQ(second["mcpAccess"], false);
    EXPECT_EQ(second["environment"], "production");
    EXPECT_FALSE(second.contains("ssh"));
    EXPECT_EQ(details["tabs"][0],
              json::parse(R"({"connectionId":null,"id":"default-query","name":"Query 1","schema":null,"sql":"select 2"})"));
    EXPECT_EQ(data.projects_text(), text_before);
    EXPECT_EQ(std::filesystem::last_write_time(data.projects_path()), before);
}

TEST(ProjectTools, CreateProjectTrimsRefusesDuplicatesAndKeepsNothingOfAFailure) {
    DataDirectory data;
    data.ok("list_projects");
    // The connection has no name and so takes that of its database, “sales”. The tab's “SALES”
    // then finds it without regard to case, which works only if connections are built before the
    // tabs that refer to them.
    const auto created = data.ok(
        "create_project",
        R"({"name":" Sales ","connections":[{"host":"h","database":"sales","user":"u"}],)"
        R"("tabs":[{"name":"Totals","sql":"select 1","connection":"SALES"}]})");
    EXPECT_EQ(created["name"], "Sales");
    EXPECT_TRUE(std::regex_match(created["id"].get<std::string>(), std::regex("mcp-[0-9]+-[0-9]+-[0-9]+")));
    EXPECT_EQ(created["tabs"][0]["connectionId"], created["connections"][0]["id"]);
    const auto stored = data.stored();
    ASSERT_EQ(stored.projects.size(), 2u);
    EXPECT_EQ(stored.projects[1].name, "Sales");
    // The new project goes to the end of the list without becoming the active one; within it, the
    // first tab is active.
    EXPECT_EQ(stored.active_project_id, "default");
    EXPECT_EQ(stored.projects[1].active_tab_id, stored.projects[1].tabs[0].id);

    // The stored name is the trimmed “Sales”, so this differs in case alone and counts as a
    // duplicate.
    EXPECT_EQ(data.failure("create_project", R"({"name":"SALES"})"), "A project with this name already exists.");
    // Length is judged after trimming: three spaces leave 0 characters, below the minimum of 1.
    EXPECT_EQ(data.failure("create_project", R"({"name":"   "})"),
              "Project names must contain between 1 and 120 characters.");
    EXPECT_EQ(data.failure("create_project", R"({"name":5})"), "“name” is required.");
    // The first connection is valid and the second lacks its host. As failure compares the file,
    // this shows that no project with just the first connection is left behind.
    EXPECT_EQ(data.failure("create_project",
                           R"({"name":"Other","connections":[{"host":"h","database":"d","user":"u"},{"database":"d","user":"u"}]})"),
              "The connection is incomplete or invalid: missing field `host`");
    // A “connections” value that is an object instead of an array counts as no connections and is
    // not refused.
    const auto no_sources = data.ok("create_project", R"({"name":"Bare","connections":{}})");
    EXPECT_EQ(no_sources["connections"], json::array());
}

TEST(ProjectTools, RenameChecksInOrderAndRefusesAProjectShownInAWindow) {
    DataDirectory data;
    data.ok("list_projects");
    data.ok("create_project", R"({"name":"Sales"})");
    // “default” is open during every call below, yet the first four cases get other answers, so
    // the window check comes last.
    const OpenProjects open{"default"};
    struct Case {
        const char* arguments;
        const char* sentence;
    };
    // Each case gets one check further than the one before: project given, project found, name
    // given, name free, project not open. Reordering the checks in the tool would change which
    // sentence a client sees first.
    for (const Case& c : {
             Case{R"({"name":"X"})", "“project” is required."},
             Case{R"({"project":"nope","name":"X"})", "No project matches “nope”. Call list_projects."},
             Case{R"({"project":"default"})", "“name” is required."},
             Case{R"({"project":"default","name":"sales"})", "A project with this name already exists."},
             Case{R"({"project":"default","name":"Renamed"})",
                  "“Default” is open in a Sorvel window, which would overwrite this change. Switch that window to "
                  "another project or close it, then retry."},
         }) {
        EXPECT_EQ(data.failure("rename_project", c.arguments, open), c.sentence) << c.arguments;
    }
    // “ SALES ” is trimmed and then equals the project's own name apart from case. A project is
    // therefore not its own duplicate, and another project being open does not block the rename.
    const auto renamed = data.call("rename_project", R"({"project":"Sales","name":" SALES "})", open);
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->changed);
    EXPECT_EQ(data.stored().projects[1].name, "SALES");
    EXPECT_EQ(renamed->value, json({{"projectId", data.stored().projects[1].id}}));
}

TEST(ProjectTools, RemoveTabMovesTheActiveTabAndKeepsRecoveredEdits) {
    DataDirectory data;
    auto state = workspace::first_workspace({});
    auto& project = state.projects[0];
    // Copies carry the id of the original, so each gets a new one; remove_tab finds its tab by id.
    project.tabs.push_back(project.tabs[0]);
    project.tabs[1].id = "second";
    project.tabs.push_back(project.tabs[0]);
    project.tabs[2].id = "third";
    // This flag is what makes the tool refuse to remove the third tab.
    project.tabs[2].transaction_interrupted = true;
    data.store(state);

    // A number is treated like a missing argument, not looked up as an id or a position.
    EXPECT_EQ(data.failure("remove_tab", R"({"project":"default","tab":5})"), "“tab” is required.");
    EXPECT_EQ(data.failure("remove_tab", R"({"project":"default","tab":"zz"})"),
              "No SQL tab has the id “zz”. Call get_project.");
    EXPECT_EQ(data.failure("remove_tab", R"({"project":"default","tab":"third"})"),
              "This tab holds recovered unsent row edits. Review and close it in Sorvel.");
    EXPECT_EQ(data.ok("remove_tab", R"({"project":"default","tab":"default-query"})"),
              json({{"projectId", "default"}}));
    // With “default-query” gone, “second” is the first of the two tabs left and must be the active
    // one, so that the stored id never points at a removed tab.
    EXPECT_EQ(data.stored().projects[0].active_tab_id, "second");
}

TEST(ProjectTools, LookupsByIdThenNameWithoutRegardToCase) {
    std::vector<model::ProjectWorkspace> projects(3);
    projects[0].id = "a";
    projects[0].name = "Straße";
    projects[1].id = "b";
    projects[1].name = "sales";
    // The id of the third project equals the name of the second, to show which kind of match wins.
    projects[2].id = "sales";
    projects[2].name = "SALES";
    // The exact id at index 2 beats the name match at index 1, although the latter comes earlier.
    EXPECT_EQ(find_project(projects, "sales"), 2u);
    // No id is spelled “Sales”. Both “sales” and “SALES” match as names, and the first of them,
    // index 1, is taken.
    EXPECT_EQ(find_project(projects, "Sales"), 1u);
    // Ignoring case does not turn “ß” into “ss”, so “Straße” is not found.
    EXPECT_EQ(find_project(projects, "STRASSE").error(), "No project matches “STRASSE”. Call list_projects.");

    const std::vector<model::ImportedSource> sources{source("1", "Main"), source("2", "main"), source("3", "Other")};
    EXPECT_EQ(find_connection(sources, "2"), 1u);
    EXPECT_EQ(find_connection(sources, "other"), 2u);
    // Unlike projects, connections with an ambiguous name are refused instead of resolved to the
    // first, so an edit cannot land on the wrong one.
    EXPECT_EQ(find_connection(sources, "MAIN").error(), "Several connections are named “MAIN”. Use the connection id.");
    EXPECT_EQ(find_connection(sources, "x").error(), "No connection matches “x”.");
}

TEST(ProjectTools, IdentifiersDifferWithinOneProcess) {
    std::set<std::string> made;
    // A set drops repeats, so a single repeated id would leave fewer than 1000 entries.
    for (int i = 0; i < 1000; ++i) made.insert(new_mcp_id());
    EXPECT_EQ(made.size(), 1000u);
}

}  // namespace
}  // namespace sorvel::mcp
