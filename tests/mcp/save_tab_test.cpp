// save_tab: adding and editing drafts, connection requests and the saved text.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace sorvel::mcp {
namespace {

using testing::json;
using testing::source;

TEST(SaveTab, NewTabsAreAppendedAndTheFirstBecomesActive) {
    // The workspace starts without tabs, so the first call has to create one and set active_tab_id
    // itself.
    model::ProjectWorkspace project;
    project.profiles = {source("c1", "Main")};
    // Null arguments are taken like an object with no members. The call still succeeds and makes
    // an empty tab with the default name.
    auto first = mcp_save_tab(project, json(nullptr));
    ASSERT_TRUE(first);
    EXPECT_EQ(project.active_tab_id, *first);
    EXPECT_EQ(project.tabs[0].name, "Query");
    EXPECT_EQ(project.tabs[0].sql, "");

    // A "tab" that is not a string counts as no id at all, so 5 appends a draft instead of
    // failing. The connection is matched by name without regard to case: "main" finds "Main", and
    // its id c1 is what gets stored.
    auto second = mcp_save_tab(project, json::parse(R"({"tab":5,"sql":"select 1","connection":"main","schema":"s"})"));
    ASSERT_TRUE(second);
    EXPECT_EQ(project.active_tab_id, *first);
    EXPECT_EQ(project.tabs[1].saved_sql, "select 1");
    EXPECT_EQ(project.tabs[1].data_source_id, "c1");
    EXPECT_EQ(project.tabs[1].schema_name, "s");
}

TEST(SaveTab, EditsChangeOnlyTheGivenMembers) {
    model::ProjectWorkspace project;
    project.profiles = {source("c1", "Main")};
    model::ProjectTab console;
    console.id = "t1";
    console.sql = console.saved_sql = "old";
    console.data_source_id = "c1";
    console.schema_name = "public";
    console.pinned = true;
    console.transaction_interrupted = true;
    // The second tab differs from the first in its id and in having a path, so differences in
    // saved_sql below come from the path alone.
    model::ProjectTab file = console;
    file.id = "t2";
    file.path = "/q.sql";
    project.tabs = {console, file};
    const auto before = project;

    // Both the tab and the connection are wrong here, and the connection is the one reported, so
    // it is resolved before the tab is looked up.
    EXPECT_EQ(mcp_save_tab(project, json::parse(R"({"tab":"missing","connection":"nope"})")).error(),
              "No connection matches “nope”.");
    EXPECT_EQ(mcp_save_tab(project, json::parse(R"({"tab":"t1","connection":7})")).error(),
              "“connection” must be a connection id or name.");
    EXPECT_EQ(mcp_save_tab(project, json::parse(R"({"tab":"missing"})")).error(),
              "No SQL tab has the id “missing”. Call get_project.");
    EXPECT_EQ(project, before);

    ASSERT_TRUE(mcp_save_tab(project, json::parse(R"({"tab":"t1","sql":"new","name":5})")));
    EXPECT_EQ(project.tabs[0].sql, "new");
    EXPECT_EQ(project.tabs[0].saved_sql, "new");
    EXPECT_EQ(project.tabs[0].data_source_id, "c1");
    EXPECT_EQ(project.tabs[0].schema_name, "public");
    EXPECT_TRUE(project.tabs[0].pinned);
    EXPECT_TRUE(project.tabs[0].transaction_interrupted);

    ASSERT_TRUE(mcp_save_tab(project, json::parse(R"({"tab":"t2","sql":"new","connection":null,"schema":7})")));
    EXPECT_EQ(project.tabs[1].sql, "new");
    // A tab with a path keeps its old saved text, so it counts as edited against its file. The tab
    // without a path above had both texts moved together.
    EXPECT_EQ(project.tabs[1].saved_sql, "old");
    // An explicit null detaches the connection, whereas leaving the member out kept c1 above.
    EXPECT_FALSE(project.tabs[1].data_source_id);
    EXPECT_FALSE(project.tabs[1].schema_name);
}

}  // namespace
}  // namespace sorvel::mcp
