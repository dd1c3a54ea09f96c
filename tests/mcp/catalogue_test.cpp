// The tool catalogue's order, members and the schema details clients rely on.
#include <gtest/gtest.h>

#include "mcp/catalogue.hpp"

namespace sorvel::mcp {
namespace {

TEST(ToolCatalogue, TenToolsInOrderEachWithExactlyThreeMembers) {
    const auto catalogue = mcp_tool_catalogue();
    // The position matters as well as the name: the second test reaches tools by index, such as 7
    // for save_connection.
    const std::vector<std::string> names{"list_tables",    "describe_table",  "run_query", "list_projects",
                                         "get_project",    "create_project",  "rename_project",
                                         "save_connection", "save_tab",       "remove_tab"};
    ASSERT_EQ(catalogue.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& tool = catalogue[i];
        EXPECT_EQ(tool["name"], names[i]);
        // Name, description and inputSchema are each checked here, so a count of three leaves no
        // room for a further member.
        EXPECT_EQ(tool.size(), 3u) << names[i];
        EXPECT_TRUE(tool["description"].is_string());
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << names[i];
        EXPECT_TRUE(tool["inputSchema"]["properties"].is_object()) << names[i];
    }
    // Members come out sorted: description, inputSchema, name.
    EXPECT_EQ(catalogue[3].dump(),
              R"({"description":"List Sorvel projects and whether each is open in a window.",)"
              R"("inputSchema":{"properties":{},"type":"object"},"name":"list_projects"})");
}

TEST(ToolCatalogue, SchemasCarryTheirRequiredListsNotesAndNullableTypes) {
    const auto catalogue = mcp_tool_catalogue();
    // Arrays compare in order, so the required names must also keep their sequence.
    EXPECT_EQ(catalogue[1]["inputSchema"]["required"],
              nlohmann::json::parse(R"(["project","connection","schema","table"])"));
    // The read-only note has to be the last sentence of the description; the text before it is
    // left open.
    EXPECT_TRUE(catalogue[0]["description"].get<std::string>().ends_with(
        "Runs in a separate read-only transaction; the rows are returned to this client."));
    EXPECT_TRUE(catalogue[6]["description"].get<std::string>().ends_with(
        "Rename a project. Fails while the project is open in a Sorvel window."));

    const auto& create = catalogue[5]["inputSchema"]["properties"];
    EXPECT_EQ(create["connections"]["items"]["required"], nlohmann::json::parse(R"(["host","database","user"])"));
    EXPECT_FALSE(create["tabs"]["items"].contains("required"));
    // The null among the values lets a client send null for an environment it does not want to
    // set. The comparison is exact, so a "type" member next to the enum would fail it.
    EXPECT_EQ(create["connections"]["items"]["properties"]["environment"],
              nlohmann::json::parse(R"({"enum":["development","staging","production",null]})"));
    EXPECT_EQ(create["connections"]["items"]["properties"]["ssh"]["type"],
              nlohmann::json::parse(R"(["object","null"])"));

    const auto& save_connection = catalogue[7]["inputSchema"];
    EXPECT_EQ(save_connection["required"], nlohmann::json::parse(R"(["project"])"));
    // Twelve properties, of which only the project is required.
    EXPECT_EQ(save_connection["properties"].size(), 12u);
    EXPECT_EQ(catalogue[9]["inputSchema"]["properties"]["tab"], nlohmann::json::parse(R"({"type":"string"})"));
    // A tool without arguments leaves the "required" member out and does not carry an empty list.
    EXPECT_FALSE(catalogue[3]["inputSchema"].contains("required"));
}

}  // namespace
}  // namespace sorvel::mcp
