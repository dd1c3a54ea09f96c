// project-sql-folders.json: reading within its limits, the atomic save, and
// the identity check of a recorded folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "project_sql/folder_changes.hpp"
#include "project_sql/folder_settings.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using project_sql::Config;
using testing::read_file;
using testing::write_file;

// This message covers settings that parse but break a rule, a file that is too large and a file
// that is a link; the other one covers text that is not JSON of the expected shape.
constexpr const char* invalid_or_oversized = "SQL folder settings are invalid or oversized.";
constexpr const char* invalid = "SQL folder settings are invalid.";

// Only the temporary folder exists at the start. The data folder is left out on purpose, because
// the first save has to create it.
class FolderSettings : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path file = dir / "data" / "project-sql-folders.json";

    // Replaces the settings file with the text and loads it. An empty result means that loading
    // succeeded, so tests compare with "" for accepted input.
    std::string load_error(const std::string& text) {
        fs::create_directories(file.parent_path());
        write_file(file, text);
        auto loaded = project_sql::load_sql_folder_settings(file);
        return loaded ? "" : loaded.error();
    }
};

// Builds valid settings with count projects and no folders: 2 gives the projects "p0":[],"p1":[].
// The comma goes before each entry but the first.
std::string projects_json(std::size_t count) {
    std::string text = R"({"version":1,"projects":{)";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + ("\"p" + std::to_string(i) + "\":[]");
    return text + "}}";
}

TEST_F(FolderSettings, MissingFileAndFolderReadAsDefaultAndTheFirstSaveCreatesBoth) {
    auto loaded = project_sql::load_sql_folder_settings(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Config{});
    Config config;
    // Projects are written in key order, so a comes before b although it was added later, while
    // the folders of b keep their given order, /z before /a.
    config.projects["b"] = {"/z", "/a"};
    config.projects["a"] = {};
    ASSERT_TRUE(project_sql::save_sql_folder_settings(file, config));
    EXPECT_EQ(read_file(file), "{\n  \"version\": 1,\n  \"projects\": {\n    \"a\": [],\n    \"b\": [\n      \"/z\",\n"
                               "      \"/a\"\n    ]\n  }\n}");
    // Only the owner may read or write the saved file.
    EXPECT_EQ(testing::mode_of(file), 0600u);
    // The save must leave no file with this prefix beside the settings.
    EXPECT_TRUE(testing::names_with_prefix(file.parent_path(), ".sql-folders-").empty());
    EXPECT_EQ(*project_sql::load_sql_folder_settings(file), config);
}

TEST_F(FolderSettings, ReadingRefusesEveryBrokenLimit) {
    const std::string id513(513, 'x');
    struct Case {
        std::string text;
        const char* error;
    };
    // The first seven cases are well-formed JSON that breaks a rule: a wrong version, 1,025
    // projects, a bad id or a bad folder path. The other five fail as JSON or in their shape,
    // among them a version given as a string, a repeated version and text after the closing brace.
    for (const Case& c : {
             Case{R"({"version":2,"projects":{}})", invalid_or_oversized},
             Case{projects_json(1025), invalid_or_oversized},
             Case{R"({"version":1,"projects":{")" + id513 + R"(":[]}})", invalid_or_oversized},
             Case{R"({"version":1,"projects":{"a\tb":[]}})", invalid_or_oversized},
             Case{R"({"version":1,"projects":{"":[]}})", invalid_or_oversized},
             Case{R"({"version":1,"projects":{"p":["relative"]}})", invalid_or_oversized},
             Case{R"({"version":1,"projects":{"p":["/)" + std::string(16384, 'f') + R"("]}})", invalid_or_oversized},
             Case{"not json", invalid},
             Case{R"({"version":"1","projects":{}})", invalid},
             Case{R"({"version":1})", invalid},
             Case{R"({"version":1,"version":1,"projects":{}})", invalid},
             Case{R"({"version":1,"projects":{}} x)", invalid},
         }) {
        EXPECT_EQ(load_error(c.text), c.error) << c.text.substr(0, 80);
    }
    std::string folders = R"({"version":1,"projects":{"p":[)";
    // Writes /f0 to /f32, which is 33 folders for one project; each path is valid by itself, so
    // the number alone is refused.
    for (int i = 0; i < 33; ++i) folders += (i ? ",\"/f" : "\"/f") + std::to_string(i) + "\"";
    EXPECT_EQ(load_error(folders + "]}}"), invalid_or_oversized);
}

TEST_F(FolderSettings, ReadingAcceptsMoreThanTheWriterProduces) {
    // Field order is free, an unknown field is ignored, and of two entries for the same project
    // the later one wins, so p ends up with /a only. A repeated version, in contrast, is refused.
    ASSERT_EQ(load_error(R"({"projects":{"p":["/b"],"p":["/a"],"q":[]},"other":true,"version":1})"), "");
    Config expected;
    expected.projects = {{"p", {"/a"}}, {"q", {}}};
    EXPECT_EQ(*project_sql::load_sql_folder_settings(file), expected);
    // The array form is read by position: first the version, then the projects.
    ASSERT_EQ(load_error(R"([1, {"p": ["/a"]}])"), "");
    ASSERT_TRUE(project_sql::save_sql_folder_settings(file, *project_sql::load_sql_folder_settings(file)));
    EXPECT_EQ(read_file(file).find("other"), std::string::npos);
}

TEST_F(FolderSettings, TheSizeLimitIsExact) {
    std::string text = R"({"version":1,"projects":{}})";
    // Spaces after the closing brace do not change the JSON, so only the size differs: 1,048,576
    // bytes load, and one more space is refused.
    text += std::string(1'048'576 - text.size(), ' ');
    EXPECT_EQ(load_error(text), "");
    EXPECT_EQ(load_error(text + " "), invalid_or_oversized);
}

TEST_F(FolderSettings, ALinkedFileIsNeitherReadNorReplaced) {
    fs::create_directories(file.parent_path());
    // The link's target holds valid settings, so it is the link that gets refused and not the
    // content.
    write_file(dir / "real.json", R"({"version":1,"projects":{}})");
    fs::create_symlink(dir / "real.json", file);
    EXPECT_EQ(project_sql::load_sql_folder_settings(file).error(), invalid_or_oversized);
    EXPECT_EQ(project_sql::save_sql_folder_settings(file, Config{}).error(), "SQL folder settings must be a regular file.");
    // A save that renamed a new file into place would have replaced the link, so the refusal must
    // come before that step.
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST_F(FolderSettings, ASaveOfTooManyProjectsWritesNothing) {
    ASSERT_TRUE(project_sql::save_sql_folder_settings(file, Config{}));
    // Kept to compare byte for byte, which shows that the project count is checked before the
    // existing file is touched.
    const std::string before = read_file(file);
    Config config;
    for (int i = 0; i < 1025; ++i) config.projects["p" + std::to_string(i)] = {};
    EXPECT_EQ(project_sql::save_sql_folder_settings(file, config).error(), "SQL folder settings contain too many projects.");
    EXPECT_EQ(read_file(file), before);
}

TEST_F(FolderSettings, RecordedFoldersMustStillResolveToThemselves) {
    // A recorded folder must equal its own resolved path, so the base has to be free of links for
    // the accepted case to pass.
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "copy" / "sql");
    fs::create_directories(base / "parent" / "sql");
    fs::create_directory(base / "real");
    fs::create_directory_symlink(base / "real", base / "link");
    // The slash at the end is dropped and does not count as a changed path.
    EXPECT_EQ(*project_sql::resolve_sql_folder((base / "parent" / "sql").string() + "/"), (base / "parent" / "sql").string());
    EXPECT_EQ(project_sql::resolve_sql_folder((base / "link").string()).error(),
              "SQL folder is not a regular directory: " + (base / "link").string());
    EXPECT_EQ(project_sql::resolve_sql_folder((base / "gone").string()).error(),
              "SQL folder is missing or inaccessible: " + (base / "gone").string());
    // After the swap parent/sql still exists and is a real directory, but its parent is now a link
    // and it resolves to copy/sql. Checking the last component alone would accept another folder
    // under the recorded name.
    fs::rename(base / "parent", base / "moved");
    fs::create_directory_symlink(base / "copy", base / "parent");
    EXPECT_EQ(project_sql::resolve_sql_folder((base / "parent" / "sql").string()).error(),
              "SQL folder identity changed; remove and add it again: " + (base / "parent" / "sql").string());
}

TEST_F(FolderSettings, ForgettingAProjectDropsOnlyItsEntry) {
    project_sql::ProjectSqlFolders folders;
    // With no settings file, forgetting a project succeeds and must not create one.
    EXPECT_TRUE(project_sql::forget_project_sql_folders(folders, file, "p1"));
    EXPECT_FALSE(fs::exists(file));  // nothing to forget: nothing written
    Config config;
    config.projects = {{"p1", {"/a"}}, {"p2", {"/b"}}};
    ASSERT_TRUE(project_sql::save_sql_folder_settings(file, config));
    EXPECT_TRUE(project_sql::forget_project_sql_folders(folders, file, "p1"));
    Config left;
    left.projects = {{"p2", {"/b"}}};
    EXPECT_EQ(*project_sql::load_sql_folder_settings(file), left);
    EXPECT_EQ(project_sql::forget_project_sql_folders(folders, file, "").error(), "Open a valid project before reading SQL folders.");
}

TEST(FolderNames, ExcludedDirectoriesAndProjectIds) {
    // The name is judged by the last component, and a slash at the end, as in /p/.idea/, does not
    // hide it.
    for (const char* path : {"/p/node_modules", "/p/.git", "/p/.idea/", "/p/target", "/p/.sorvel"}) {
        EXPECT_TRUE(project_sql::is_excluded_sql_dir(path)) << path;
    }
    // The match is exact: a capital letter, an extra letter or a stray byte after the name makes
    // it an ordinary folder.
    for (const char* path : {"/p/Target", "/p/targets", "/p/..", "/", "/p/node_modules\xFF"}) {
        EXPECT_FALSE(project_sql::is_excluded_sql_dir(path)) << path;
    }
    // 512 bytes is the longest id accepted; 513 is refused below.
    EXPECT_TRUE(project_sql::validate_project_id(std::string(512, 'x')));
    // The bytes C2 85 encode U+0085, a control character beyond ASCII, so a check for bytes below
    // 0x20 would not be enough.
    for (const std::string& id : {std::string(), std::string(513, 'x'), std::string("a\nb"), std::string("a\xC2\x85")}) {
        EXPECT_EQ(project_sql::validate_project_id(id).error(), "Open a valid project before reading SQL folders.");
    }
}

}  // namespace
}  // namespace sorvel
