/*
 * Runs the project tools against a temporary folder, so that a test states just a tool, its JSON
 * arguments and the expected answer. Both checking helpers go through the same call; the one for
 * refusals also compares the file text around it. Seeding and inspecting bypass the tools and work
 * on that same file. Nothing creates the file up front, so a test must store a state or make a
 * call before reading it back.
 */
#pragma once

// A data directory with a workspace for the MCP tool tests.

#include <filesystem>
#include <string>

#include "mcp/project_tools.hpp"
#include "model/json_form.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store.hpp"

namespace sorvel::mcp::testing {

using nlohmann::json;

struct DataDirectory {
    sorvel::testing::TempDir folder;

    std::filesystem::path projects_path() const { return folder / "projects.json"; }

    std::string projects_text() const { return sorvel::testing::read_file(projects_path()); }

    // Dereferences the read result directly, so a readable projects.json must exist by then.
    model::WorkspaceState stored() const { return *workspace::read_workspace_file(projects_path()); }

    // A failed ASSERT leaves just this function; the calling test goes on.
    void store(model::WorkspaceState state) const { ASSERT_TRUE(workspace::write_workspace_file(projects_path(), std::move(state))); }

    std::expected<ProjectToolAnswer, std::string> call(const std::string& tool, const std::string& arguments = "null",
                                                       const OpenProjects& open = {}) const {
        return run_project_tool(folder.path(), open, tool, json::parse(arguments));
    }

    // The answer of a call that must succeed.
    json ok(const std::string& tool, const std::string& arguments = "null", const OpenProjects& open = {}) const {
        auto answer = call(tool, arguments, open);
        EXPECT_TRUE(answer) << tool << ": " << (answer ? "" : answer.error());
        // After a reported failure the test continues with a JSON null.
        return answer ? answer->value : json();
    }

    // The sentence of a call that must fail; projects.json must not change.
    std::string failure(const std::string& tool, const std::string& arguments, const OpenProjects& open = {}) const {
        // Taken before the call, so the workspace must already exist: a first call creates the
        // file itself.
        const std::string before = projects_text();
        auto answer = call(tool, arguments, open);
        EXPECT_FALSE(answer) << tool << " " << arguments;
        EXPECT_EQ(projects_text(), before) << tool << " " << arguments;
        return answer ? std::string() : answer.error();
    }
};

// Sets no port, TLS mode, tunnel or marking, so a test adds what it is about. The fixed password
// can be searched for in answers.
inline model::ImportedSource source(const std::string& id, const std::string& name) {
    model::ImportedSource source;
    source.id = id;
    source.config.name = name;
    source.config.host = "db.example";
    source.config.database = "app";
    source.config.user = "reader";
    source.config.password = "secret-password";
    return source;
}

}  // namespace sorvel::mcp::testing
