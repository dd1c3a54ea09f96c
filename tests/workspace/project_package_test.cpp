// The portable project package: what cleaning takes out and keeps, the
// preference limits, and writing and reading the file.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "model/json_text.hpp"
#include "workspace/project_package.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using model::Json;
using workspace::PortableProject;

// A project with every secret, reference and local path a package must not carry.
Json package_json() {
    // The cleaning test searches the encoded text for literals taken from here, so a secret added
    // to this project must be a word that occurs in no kept field, and it needs its own entry in
    // that test's list. Profile s1 carries typed secrets and local paths, while s2 carries a
    // credential source naming an environment variable. The tab's draft differs from its saved
    // text, so the two can be told apart afterwards.
    return Json::parse(R"({
      "format": "sorvel-project", "version": 1,
      "project": {
        "id": "p1", "name": "Sales", "activeTabId": "t1", "sidebarWidth": 300,
        "history": [{"sql": "select 1", "time": "2024-01-01T00:00:00Z", "duration": 3}],
        "profiles": [
          {"id": "s1", "warnings": [], "requiresPassword": false,
           "sourcePath": "/home/u/.config/JetBrains/dataSources.xml", "sourceId": "dg-1",
           "sshCredentialReference": {"id": "ssh-1", "host": "bastion", "port": "22"},
           "config": {"name": "main", "host": "db.example", "port": 5432, "database": "sales", "user": "app",
                      "password": "hunter2", "tls": "verifyca", "sslRootCert": "/home/u/ca.pem", "mcpAccess": true,
                      "credentialSources": {"databasePassword": {"provider": "onepassword", "reference": "op://Vault/db/password"}},
                      "ssh": {"enabled": true, "host": "bastion", "port": 22, "user": "u", "auth": "key",
                              "privateKey": "/home/u/.ssh/id_ed25519", "password": "sshpw", "passphrase": "keypass",
                              "knownHostsPath": "/home/u/.ssh/known_hosts", "hostKeyFingerprint": "SHA256:abc",
                              "agentSocketPath": "/run/user/1000/agent.sock"}}},
          {"id": "s2", "warnings": [], "requiresPassword": false,
           "config": {"name": "env", "host": "h", "port": 5432, "database": "d", "user": "u", "password": "",
                      "tls": "prefer", "credentialSources": {"databasePassword": {"provider": "environment", "variable": "SALES_DB_PASSWORD"}}}}
        ],
        "tabs": [
          {"id": "t1", "name": "Query", "sql": "select 'draft'", "savedSql": "select 1", "path": "/home/u/sql/q.sql",
           "dataSourceId": "s1", "databaseSessionId": "c1", "selectedPinnedResultId": null, "transactionInterrupted": true}
        ],
        "schemaCache": {}
      },
      "preferences": {"theme": "light", "editorFontSize": 14, "density": true, "unknown": "x"}
    })");
}

// Dereferences the decoded result unchecked, so pass it values that are known to decode; a value
// that may be refused goes through validate_error instead.
PortableProject package(const Json& value = package_json()) { return *PortableProject::from_arg(value); }

// Folds three outcomes into one string: a decoding failure is prefixed with "unreadable: ", a
// validation failure is its bare sentence, and an accepted project is the empty string. The prefix
// lets a test tell which of the two stages refused the value.
std::string validate_error(const Json& value) {
    auto read = PortableProject::from_arg(value);
    if (!read) return "unreadable: " + read.error();
    auto validated = workspace::validate_portable_project(std::move(*read));
    return validated ? "" : validated.error();
}

// Runs the fixture through validation and encoding, then searches the finished text instead of
// single fields, so a secret that survives under any key is found.
TEST(ProjectPackage, CleaningLeavesNoSecretReferenceOrLocalPath) {
    auto validated = workspace::validate_portable_project(package());
    ASSERT_TRUE(validated) << validated.error();
    const std::string text = *workspace::encode_project_package(*validated);
    // Mixes values with key names: for mcpAccess and credentialSources the key itself must be
    // gone, not just its content. The preferences "unknown" and "density" are dropped without an
    // error, although the same object holds two that stay.
    for (const char* gone : {"hunter2", "sshpw", "keypass", "op://", "SALES_DB_PASSWORD", "id_ed25519", "known_hosts",
                             "agent.sock", "ca.pem", "dataSources.xml", "dg-1", "ssh-1", "/home/u/sql", "mcpAccess",
                             "credentialSources", "select 1\", \"time", "unknown", "density"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }
    // The host key fingerprint stays even though the key, passwords and known-hosts path beside it
    // go. The unsaved draft and the identifiers stay as well.
    for (const char* kept : {"SHA256:abc", "select 'draft'", "\"id\": \"p1\"", "\"databaseSessionId\": \"c1\"",
                             "\"sidebarWidth\": 300"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"sorvel-project\",\n  \"version\": 1,\n  \"project\": {"));
    // The preferences come out with editorFontSize before theme, the reverse of the fixture, so
    // their order does not depend on the input. A failure prints the last 120 characters, where
    // this block is expected.
    EXPECT_NE(text.find("\"preferences\": {\n    \"editorFontSize\": 14,\n    \"theme\": \"light\"\n  }"), std::string::npos)
        << text.substr(text.size() - 120);
}

TEST(ProjectPackage, RefusalsAndPreferenceLimits) {
    // Builds a fresh project for each change, so no case sees the damage done by an earlier one.
    auto with = [](auto change) {
        Json value = package_json();
        change(value);
        return validate_error(value);
    };
    // The sentence has no "unreadable" prefix: a foreign version number still decodes and is
    // refused by validation.
    EXPECT_EQ(with([](Json& v) { v["version"] = 2; }), "This Sorvel project format is not supported.");
    EXPECT_EQ(with([](Json& v) { v["project"]["profiles"][1]["id"] = "s1"; }),
              "The project contains an invalid or duplicate connection identifier.");
    // An identifier made up of blanks counts as invalid and shares its sentence with the duplicate
    // above.
    EXPECT_EQ(with([](Json& v) { v["project"]["profiles"][1]["id"] = " \t"; }),
              "The project contains an invalid or duplicate connection identifier.");
    EXPECT_EQ(with([](Json& v) { v["project"]["tabs"][0]["dataSourceId"] = "gone"; }),
              "A SQL document refers to a connection missing from the project.");
    // Pins that 513 characters are refused, but leaves open which sentence is answered.
    EXPECT_EQ(with([](Json& v) { v["project"]["profiles"][1]["id"] = std::string(513, 'x'); }).empty(), false);
    // The edge lies between 98 and 99 characters; with the two quotes of a JSON string that makes
    // 100 and 101 bytes.
    EXPECT_EQ(with([](Json& v) { v["preferences"]["theme"] = std::string(98, 't'); }), "");
    EXPECT_EQ(with([](Json& v) { v["preferences"]["theme"] = std::string(99, 't'); }), "A project preference is too large.");
    EXPECT_EQ(with([](Json& v) { v["project"]["name"] = ""; }), "Project names must contain between 1 and 120 characters.");
    // Both an additional top-level key and a missing project fail while decoding, before
    // validation is reached.
    EXPECT_TRUE(with([](Json& v) { v["extra"] = 1; }).starts_with("unreadable"));
    EXPECT_TRUE(with([](Json& v) { v.erase("project"); }).starts_with("unreadable"));

    // Preferences of the wrong shape, here an array and null, do not refuse the project: they
    // become an empty object. A missing key, checked after the loop, ends the same way.
    for (const Json& preferences : {Json::array({1, 2}), Json()}) {
        Json value = package_json();
        value["preferences"] = preferences;
        EXPECT_EQ(workspace::validate_portable_project(package(value))->preferences, Json::object());
    }
    Json value = package_json();
    value.erase("preferences");
    EXPECT_EQ(workspace::validate_portable_project(package(value))->preferences, Json::object());
}

class PackageFiles : public ::testing::Test {
protected:
    // Must stay declared before base, whose initialiser reads it; members are initialised in the
    // order of declaration.
    testing::TempDir dir;
    // Canonical, so a temporary folder reached through a symbolic link does not bring that link
    // into the exported paths.
    fs::path base = fs::canonical(dir.path());
};

TEST_F(PackageFiles, ExportWritesAnOwnerOnlyFileAndImportReadsTheSameIdentifiers) {
    const fs::path file = base / "project.sorvel";
    // The file exists beforehand, so the export has to replace its content and still end with mode
    // 0600.
    testing::write_file(file, "old");
    const std::string text = *workspace::encode_project_package(*workspace::validate_portable_project(package()));
    ASSERT_TRUE(workspace::export_project_package_task(file, text));
    EXPECT_EQ(testing::read_file(file), text);
    EXPECT_EQ(testing::mode_of(file), 0600u);

    // The second round shows that importing neither uses up the file nor hands out new
    // identifiers: p1 and t1 come back both times.
    for (int twice = 0; twice < 2; ++twice) {
        auto imported = workspace::import_project_package_task(file);
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(imported->project.id, "p1");
        EXPECT_EQ(imported->project.tabs[0].id, "t1");
    }
}

TEST_F(PackageFiles, ExportOntoAFolderLeavesItAndNoTemporaryFile) {
    // A folder at the destination cannot be replaced by a file, so the export fails at its last
    // step, when a temporary file may already exist. The file inside shows that the folder was not
    // emptied to make room.
    fs::create_directory(base / "folder.sorvel");
    testing::write_file(base / "folder.sorvel" / "inside", "kept");
    EXPECT_EQ(workspace::export_project_package_task(base / "folder.sorvel", "{}").error(),
              "The project destination could not be replaced.");
    EXPECT_EQ(testing::read_file(base / "folder.sorvel" / "inside"), "kept");
    // Searches the folder that holds the destination, not the destination itself.
    EXPECT_TRUE(testing::names_with_prefix(base, ".sorvel-project-").empty());
}

TEST_F(PackageFiles, ImportRefusesWhatIsNoPackage) {
    const fs::path exact = base / "exact.sorvel";
    std::string text = model::write_json(package(), model::JsonStyle::compact);
    // Pads the compact text with spaces to 33,554,432 bytes, which is 32 × 1024 × 1024. The import
    // must accept this size and the trailing blanks; the single space added for big.sorvel takes
    // it over the limit.
    text += std::string(33'554'432 - text.size(), ' ');
    testing::write_file(exact, text);
    EXPECT_TRUE(workspace::import_project_package_task(exact));
    testing::write_file(base / "big.sorvel", text + " ");
    testing::write_file(base / "bad.sorvel", R"({"format":"sorvel-project","version":1})");
    ::mkfifo((base / "pipe.sorvel").c_str(), 0600);
    struct Case {
        fs::path path;
        const char* error;
    };
    // The folder and the FIFO share one sentence, distinct from that of a missing file. The FIFO
    // has no writer, so an import that opened it in blocking mode would hang the test instead of
    // failing it.
    for (const Case& c : {Case{base / "big.sorvel", "Portable projects must be 32 MiB or smaller."},
                          Case{base / "bad.sorvel", "This is not a valid Sorvel project file."},
                          Case{base, "Choose a Sorvel project file."},
                          Case{base / "pipe.sorvel", "Choose a Sorvel project file."},
                          Case{base / "missing.sorvel", "The project file could not be opened."}}) {
        EXPECT_EQ(workspace::import_project_package_task(c.path).error(), c.error) << c.path;
    }
}

}  // namespace
}  // namespace sorvel
