// A full workspace file read and written back byte for byte, and the
// connection identity kept by pinned results.

#include <gtest/gtest.h>

#include <string>

#include "model/connection_identity.hpp"
#include "record_case.hpp"
#include "support/files.hpp"

namespace sorvel::model::testing {
namespace {

std::string fixture(const std::string& name) {
    return sorvel::testing::read_file(std::string(SORVEL_FIXTURES_DIR) + "/" + name);
}

TEST(WorkspaceFile, ReadsAndWritesBackByteIdentical) {
    const auto text = fixture("workspace/projects.json");
    ASSERT_FALSE(text.empty());
    auto workspace = read_json_text<WorkspaceState>(text);
    ASSERT_TRUE(workspace) << workspace.error();
    // The comparison covers member order, number format, indentation and the end of the file. The
    // fixture must therefore stay exactly as the pretty writer lays it out; a reformatted copy
    // fails even if its content is the same.
    EXPECT_EQ(write_json(*workspace, JsonStyle::pretty), text);

    // The size is asserted because the lines below index into the first project without further
    // checks. They rely on the fixture for a profile with an SSH tunnel, a tab with a pinned
    // recipe and at least two filters, and a cached schema under "datagrip:orders".
    ASSERT_EQ(workspace->projects.size(), 3u);
    const auto& shop = workspace->projects[0];
    EXPECT_EQ(shop.profiles[0].config.ssh->auth, SshAuthMethod::key);
    EXPECT_TRUE(std::holds_alternative<OnePasswordSource>(*shop.profiles[0].config.credential_sources->database_password));
    EXPECT_EQ(shop.tabs[0].pinned_result_recipes[0].spec->filters[1].operator_, GridFilterOperator::between);
    EXPECT_EQ(shop.tabs[0].recovered_edits[0].changes.size(), 4u);
    EXPECT_EQ(shop.tabs[0].editor_view->main_index, 1u);
    EXPECT_TRUE(shop.schema_cache.at("datagrip:orders").schema.catalog->stale);

    // The same workspace as a command argument and as compact text.
    auto from_value = WorkspaceState::from_arg(Json::parse(text));
    // Reading goes through a JSON value here and through text above, and both must give equal
    // records. The compact round trip below shows that layout carries no meaning.
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, *workspace);
    auto from_compact = read_json_text<WorkspaceState>(write_json(*workspace, JsonStyle::compact));
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, *workspace);

    // A pinned result's identity reads back as connection settings.
    auto identity = read_connection_identity(*shop.tabs[0].pinned_result_recipes[0].source_target);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->host, "db.internal");
}

TEST(WorkspaceFile, ConnectionIdentityAcceptsOnlyEmptySecrets) {
    // Both fragments are left without their closing brace so that rows can append members. `head`
    // needs one "}", while `head` with `tunnel` needs "}}", first for the tunnel and then for the
    // record.
    const std::string head = R"({"name":"","host":"h","port":5432,"database":"d","user":"u","tls":"prefer")";
    const std::string tunnel = R"("ssh":{"enabled":true,"host":"b","port":22,"user":"u","auth":"password")";
    struct Case {
        std::string text;
        std::optional<IdentityProblem> problem;
    };
    // An absent, null or empty secret is accepted, for the password as for the tunnel's password
    // and passphrase. Non-empty text gives carries_password, while a password of the wrong type,
    // missing members or text after the closing brace give invalid.
    const Case cases[] = {
        {head + "}", std::nullopt},
        {head + R"(,"password":null})", std::nullopt},
        {head + R"(,"password":""})", std::nullopt},
        {head + R"(,"password":"secret"})", IdentityProblem::carries_password},
        {head + "," + tunnel + "}}", std::nullopt},
        {head + "," + tunnel + R"(,"password":null,"passphrase":""}})", std::nullopt},
        {head + "," + tunnel + R"(,"password":"pw"}})", IdentityProblem::carries_password},
        {head + "," + tunnel + R"(,"passphrase":"pp"}})", IdentityProblem::carries_password},
        {head + R"(,"password":5})", IdentityProblem::invalid},
        {R"({"host":"h"})", IdentityProblem::invalid},
        {"not json", IdentityProblem::invalid},
        {head + "} x", IdentityProblem::invalid},
    };
    for (const auto& c : cases) {
        auto identity = read_connection_identity(c.text);
        if (c.problem) {
            // The error may be read only on a failed result, so this check is fatal and ends the
            // test at the first row wrongly accepted.
            ASSERT_FALSE(identity) << c.text;
            EXPECT_EQ(identity.error(), *c.problem) << c.text;
        } else {
            EXPECT_TRUE(identity) << c.text;
        }
    }
}

}  // namespace
}  // namespace sorvel::model::testing
