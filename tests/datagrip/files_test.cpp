// DataGrip files on disk: discovery in a fake home, the XML file road with
// its companion and related SSH files, and the settings-archive limits.

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "datagrip/credential_transfer.hpp"
#include "datagrip/discovery.hpp"
#include "datagrip/file_import.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;
using testing::write_file_making_folders;

// Gives each test a fake home folder, points HOME at it and checks what discovery, import and the
// search for originals answer for the files inside. SetUp writes a global configuration and two
// projects before the test body runs, so a test adds or overwrites just what it needs. Errors and
// warnings are compared as whole texts, so a changed wording in the importer shows up here. The
// archive test at the end stands apart: it uses no fixture, takes its files from a generator
// script and passes no home folder.
class DataGripFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv returns null when HOME is not set, and a std::string must not be assigned from
        // null. The old value has to be read before setenv replaces it.
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        ::setenv("HOME", home_.path().c_str(), 1);
        const auto options = home_ / ".config/JetBrains/DataGrip2024.1/options";
        // Of the two sources, the second is MySQL, so discovery counts one here. The tunnel
        // carries nothing but the id "bastion"; its host, port and user come from sshConfigs.xml
        // in the same folder.
        write_file_making_folders(options / "dataSources.xml", R"(<application><component name="dataSourceStorage">
          <data-source name="Global" uuid="g1"><driver-ref>postgresql</driver-ref>
            <jdbc-url>jdbc:postgresql://global.example:5433/warehouse</jdbc-url><user-name>analyst</user-name>
            <ssh-properties><enabled>true</enabled><ssh-config-id>bastion</ssh-config-id></ssh-properties>
          </data-source>
          <data-source name="Not PG" uuid="g2"><jdbc-url>jdbc:mysql://m/x</jdbc-url></data-source>
        </component></application>)");
        // The id is what ssh-config-id above refers to. The port is text here: it becomes the
        // number 2222 in the connection but stays the string "2222" in the credential reference.
        write_file_making_folders(options / "sshConfigs.xml", R"(<application><component name="SshConfigs"><configs>
          <sshConfig id="bastion" host="jump.example" port="2222" username="ops" authType="PASSWORD"/>
        </configs></component></application>)");
        // Five entries of which one leads to a listed file: work/app appears twice and must be
        // listed once, the relative path and the $PROJECT_DIR$ path name no folder under the home,
        // and work/empty has a file without data sources.
        write_file_making_folders(options / "recentProjects.xml", R"(<application><component name="RecentProjectsManager">
          <option name="additionalInfo"><map>
            <entry key="$USER_HOME$/work/app"/><entry key="$USER_HOME$/work/app"/><entry key="relative/x"/>
            <entry key="$PROJECT_DIR$/y"/><entry key="$USER_HOME$/work/empty"/>
          </map></option></component></application>)");
        const auto project = home_ / "work/app/.idea";
        write_file_making_folders(project / "dataSources.xml", R"(<project version="4"><component name="DataSourceManagerImpl">
          <data-source source="LOCAL" name="Sales" uuid="p1"><driver-ref>postgresql</driver-ref>
            <jdbc-url>jdbc:postgresql://sales.example/sales</jdbc-url>
          </data-source></component></project>)");
        // Joined to the project file by the uuid "p1". The user and the SSL mode stand only in
        // this companion, so "seller" and TlsMode::require in a result show that it was read.
        write_file_making_folders(project / "dataSources.local.xml", R"(<project version="4"><component name="dataSourceStorageLocal">
          <data-source name="Sales" uuid="p1"><user-name>seller</user-name>
            <ssl-config><enabled>true</enabled><mode>REQUIRE</mode></ssl-config>
          </data-source></component></project>)");
        // A well-formed project file without any data source, which discovery must neither list
        // nor report as unusable.
        write_file_making_folders(home_ / "work/empty/.idea/dataSources.xml", "<project/>");
    }
    void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

    // googletest builds a new fixture object for each test, so every test gets its own folder and
    // files overwritten by one test do not reach the next.
    testing::TempDir home_;
    std::string saved_home_;
};

TEST_F(DataGripFiles, DiscoveryListsGlobalAndProjectFiles) {
    const auto found = find_datagrip_configurations(home_.path());
    // Stops the test on any other size, because the lines below index both entries. The global
    // file comes first, then the project.
    ASSERT_EQ(found.size(), 2u);
    // The label starts with the product folder above options, while a project's label starts with
    // the name of the folder that holds .idea.
    EXPECT_EQ(found[0].label, "DataGrip2024.1 \u00b7 global data sources");
    EXPECT_EQ(found[0].path, (home_ / ".config/JetBrains/DataGrip2024.1/options/dataSources.xml").string());
    // Counts only sources that can be imported: "Global" is counted, the MySQL source "Not PG" is
    // not.
    EXPECT_EQ(found[0].count, 1u);
    EXPECT_EQ(found[1].label, "app \u00b7 project data sources");
    EXPECT_EQ(found[1].count, 1u);
}

// Imports the same files by path that discovery lists. The global file draws its tunnel from the
// SSH file, and the project file draws its user and TLS mode from the companion.
TEST_F(DataGripFiles, XmlFilesJoinTheirCompanionAndSshConfigurations) {
    auto global = import_datagrip_path(home_ / ".config/JetBrains/DataGrip2024.1/options/dataSources.xml", home_.path().string());
    ASSERT_TRUE(global) << global.error();
    ASSERT_EQ(global->sources.size(), 1u);
    const auto& g = global->sources[0];
    EXPECT_EQ(g.config.host, "global.example");
    EXPECT_EQ(g.config.port, 5433);
    EXPECT_EQ(g.config.database, "warehouse");
    EXPECT_EQ(g.config.user, "analyst");
    ASSERT_TRUE(g.config.ssh);
    EXPECT_EQ(g.config.ssh->host, "jump.example");
    EXPECT_EQ(g.config.ssh->port, 2222);
    EXPECT_EQ(g.config.ssh->user, "ops");
    EXPECT_EQ(g.config.ssh->auth, model::SshAuthMethod::password);
    // The reference keeps the values as the SSH file writes them, with the port as a string, so it
    // can differ in form from the parsed tunnel settings.
    EXPECT_EQ(g.ssh_credential_reference, (model::SshCredentialReference{"bastion", "jump.example", "2222"}));
    EXPECT_TRUE(g.warnings.empty());
    // The skipped MySQL source is reported on the whole import and not on the PostgreSQL source,
    // whose own warnings stay empty.
    EXPECT_EQ(global->warnings, (std::vector<std::string>{"Non-PostgreSQL data sources were skipped."}));

    auto project = import_datagrip_path(home_ / "work/app/.idea/dataSources.xml", home_.path().string());
    ASSERT_TRUE(project) << project.error();
    const auto& p = project->sources[0];
    EXPECT_EQ(p.config.user, "seller");
    // The database comes from the project file's URL and the user from the companion, so the join
    // must fill in gaps without dropping what the first file gave.
    EXPECT_EQ(p.config.database, "sales");
    EXPECT_EQ(p.config.tls, model::TlsMode::require);
    // A missing user would leave a notice here, so the empty list also shows that the companion is
    // joined before warnings are settled. googletest evaluates the streamed front() only on
    // failure, when the list is not empty.
    EXPECT_TRUE(p.warnings.empty()) << p.warnings.front();

    // Importing again gives the same warnings, none twice.
    auto again = import_datagrip_path(home_ / "work/app/.idea/dataSources.xml", home_.path().string());
    EXPECT_EQ(again->sources, project->sources);
}

// Files people commit that give nothing to import are named with their reason; the IDE's own
// Kubernetes entries do not keep a file from being listed.
TEST_F(DataGripFiles, DiscoveryNamesTheFilesThatGiveNothing) {
    // A valid source whose only extra is a Kubernetes property switched off. It is used twice in
    // the conflict case, where only the markers spoil the file, and once in the case that must be
    // listed.
    const std::string pg_source =
        R"(<data-source source="LOCAL" name="Orders" uuid="o1"><driver-ref>postgresql</driver-ref><jdbc-url>jdbc:postgresql://db.example/orders</jdbc-url>)"
        R"(<jdbc-additional-properties><property name="com.intellij.clouds.kubernetes.db.enabled" value="false" /></jdbc-additional-properties></data-source>)";
    std::u16string wide = u"<project><data-source name=\"Wide\"><jdbc-url>jdbc:postgresql://db/x</jdbc-url></data-source></project>";
    std::string utf16 = "\xff\xfe";
    // Writes each code unit with its low byte first, to match the byte order mark FF FE above. For
    // example, '<' is 0x003C and becomes the bytes 3C 00.
    for (char16_t c : wide) utf16 += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    const struct {
        const char* project;
        std::string file;
        const char* reason;  // nothing when the file is listed
    } cases[] = {
        {"p1-conflict", "<project version=\"4\">\n<<<<<<< HEAD\n" + pg_source + "\n=======\n" + pg_source + "\n>>>>>>> feature\n</project>",
         "DataGrip XML holds unresolved merge-conflict markers at line 2. Resolve the conflict in the file, then import it again."},
        {"p2-latin1", "<project><data-source name=\"Caf\xe9\"><jdbc-url>jdbc:postgresql://db/x</jdbc-url></data-source></project>",
         "DataGrip configuration must be UTF-8 XML."},
        {"p3-utf16", utf16, "DataGrip configuration must be UTF-8 XML."},
        {"p4-unusable-url", R"(<project><data-source name="Reports"><jdbc-url>jdbc:postgresql://:5432/reports</jdbc-url></data-source></project>)",
         "The PostgreSQL data source \u201cReports\u201d could not be imported: Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip."},
        {"p5-mysql", R"(<project><data-source name="Shop"><jdbc-url>jdbc:mysql://db/shop</jdbc-url></data-source></project>)",
         "Non-PostgreSQL data sources were skipped."},
        {"p6-malformed", "<project><data-source name=\"Half\"><jdbc-url>jdbc:postgresql://db/x</jdbc-url>\n</project>",
         "DataGrip XML is not well-formed at line 2, column 3: mismatched tag."},
        {"p7-kubernetes", "<project>" + pg_source + "</project>", nullptr},
    };
    // Discovery reaches a project through this list, so each case needs an entry besides its file.
    // The closing tags are added when the file is written, after the loop.
    std::string recent = "<application><component name=\"RecentProjectsManager\"><option name=\"additionalInfo\"><map>";
    for (const auto& c : cases) {
        write_file_making_folders(home_ / "work" / c.project / ".idea/dataSources.xml", c.file);
        recent += std::string("<entry key=\"$USER_HOME$/work/") + c.project + "\"/>";
    }
    write_file_making_folders(home_ / ".config/JetBrains/DataGrip2024.1/options/recentProjects.xml", recent + "</map></option></component></application>");

    const auto found = discover_datagrip_files(home_.path());
    std::vector<std::string> listed;
    for (const auto& location : found.locations) listed.push_back(location.path);
    std::map<std::string, std::string> unusable;
    // Keyed by path so that each case can look up its reason. Looking up a path that was not
    // reported gives an empty string, which fails the comparison instead of crashing.
    for (const auto& file : found.unusable) unusable[file.path] = file.reason;
    for (const auto& c : cases) {
        const auto path = (home_ / "work" / c.project / ".idea/dataSources.xml").string();
        if (c.reason) {
            EXPECT_EQ(unusable[path], c.reason) << c.project;
        } else {
            // A listed file must pass both checks: it is among the locations and it is absent from
            // the unusable ones.
            EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end()) << c.project;
            EXPECT_FALSE(unusable.contains(path)) << c.project << ": " << unusable[path];
        }
    }
    // An empty project file is not a failure, and the unusable ones are not offered for import.
    EXPECT_FALSE(unusable.contains((home_ / "work/empty/.idea/dataSources.xml").string()));
    // Six of the seven cases carry a reason. The count is taken from the result itself, not from
    // the map, because the lookups above can add entries to the map.
    EXPECT_EQ(found.unusable.size(), 6u);
    EXPECT_EQ(unusable_file_warning(found.unusable.front()),
              "The DataGrip file " + (home_ / "work/p1-conflict/.idea/dataSources.xml").string() +
                  " was not imported: DataGrip XML holds unresolved merge-conflict markers at line 2. Resolve the conflict in the file, then import it again.");
}

// A URL without a database opens the user's database, also when the user comes from the companion file.
TEST_F(DataGripFiles, ACompanionUserNamesTheDatabaseTheUrlLeftOut) {
    // This folder is in no recent-projects list. Import works from the path alone and does not
    // depend on discovery.
    const auto project = home_ / "work/own/.idea";
    // The two URLs differ only in the database. "Named" asks for postgres explicitly, which is
    // also the name used when neither database nor user is known, so the importer must remember
    // that "Own" left it out and not judge by the resulting name.
    write_file_making_folders(project / "dataSources.xml", R"(<project version="4"><component name="DataSourceManagerImpl">
      <data-source name="Own" uuid="e1"><jdbc-url>jdbc:postgresql://db.example:5432/</jdbc-url></data-source>
      <data-source name="Named" uuid="e2"><jdbc-url>jdbc:postgresql://db.example:5432/postgres</jdbc-url></data-source>
    </component></project>)");
    write_file_making_folders(project / "dataSources.local.xml", R"(<project version="4"><component name="dataSourceStorageLocal">
      <data-source name="Own" uuid="e1"><user-name>ann</user-name></data-source>
      <data-source name="Named" uuid="e2"><user-name>ann</user-name></data-source>
    </component></project>)");
    auto imported = import_datagrip_path(project / "dataSources.xml", home_.path().string());
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_EQ(imported->sources.size(), 2u);
    EXPECT_EQ(imported->sources[0].config.database, "ann");
    EXPECT_EQ(imported->sources[1].config.database, "postgres");
    EXPECT_TRUE(imported->sources[0].warnings.empty()) << imported->sources[0].warnings.front();
}

// The companion file's user is checked too: it is read after the data sources.
TEST_F(DataGripFiles, ACompanionUserThatCannotBeStoredLeavesItsSourceOut) {
    const auto project = home_ / "work/app/.idea";
    // Takes the place of the companion from SetUp. The reference &#9; becomes a tab once the XML
    // is parsed, so the check has to look at the parsed value and not at the file's text.
    write_file_making_folders(project / "dataSources.local.xml", R"(<project version="4"><component name="dataSourceStorageLocal">
      <data-source name="Sales" uuid="p1"><user-name>sel&#9;ler</user-name></data-source></component></project>)");
    auto imported = import_datagrip_path(project / "dataSources.xml", home_.path().string());
    // One refused source does not fail the import: the call succeeds with an empty list and a
    // warning that names the source.
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(imported->sources.empty());
    EXPECT_EQ(imported->warnings, (std::vector<std::string>{
        "The PostgreSQL data source \u201cSales\u201d could not be imported: Enter a user of at most 512 bytes without control characters."}));
}

TEST_F(DataGripFiles, AnOversizedSiblingSshFileMarksTunnels) {
    // One byte more than 8 MiB, 8388609 in all, so the size alone rules the file out.
    write_file_making_folders(home_ / "work/app/.idea/sshConfigs.xml", std::string(8 * 1024 * 1024 + 1, ' '));
    write_file_making_folders(home_ / "work/app/.idea/dataSources.xml", R"(<project><data-source name="T" uuid="t">
      <jdbc-url>jdbc:postgresql://db/app</jdbc-url><user-name>u</user-name>
      <ssh-properties enabled="true"><ssh-config-id>bastion</ssh-config-id></ssh-properties></data-source></project>)");
    auto result = import_datagrip_path(home_ / "work/app/.idea/dataSources.xml", home_.path().string());
    ASSERT_TRUE(result) << result.error();
    // The import still succeeds, but the tunnel's source must carry a blocking warning. Checking
    // the last entry leaves room for other warnings before it.
    EXPECT_EQ(result->sources[0].warnings.back(),
              "Blocking: A related DataGrip SSH configuration file could not be read. Local SSH overrides may be missing; review the SSH settings before connecting.");
}

// The originals of many data sources found together answer what each one's own search answers.
TEST_F(DataGripFiles, OriginalsFoundTogetherAnswerAsOneByOne) {
    const auto app_file = home_ / "work/app/.idea/dataSources.xml";
    const auto global_file = home_ / ".config/JetBrains/DataGrip2024.1/options/dataSources.xml";
    // value() and at(0) throw when the import fails or gives no source, so a broken setup ends the
    // test here instead of reading an element that does not exist.
    const auto sales = import_datagrip_path(app_file, home_.path().string()).value().sources.at(0);
    const auto global = import_datagrip_path(global_file, home_.path().string()).value().sources.at(0);
    // Both sources share one uuid and one URL, so neither the identity nor the target can tell
    // them apart, and the search must refuse to choose.
    write_file_making_folders(home_ / "dup/dataSources.xml", R"(<project><data-source name="A" uuid="dup"><jdbc-url>jdbc:postgresql://h/a</jdbc-url></data-source>
      <data-source name="B" uuid="dup"><jdbc-url>jdbc:postgresql://h/a</jdbc-url></data-source></project>)");
    const auto duplicated = import_datagrip_path(home_ / "dup/dataSources.xml", home_.path().string()).value().sources.at(0);
    // Kept in a named string because the table below stores only its c_str() pointer, which must
    // stay valid until the last comparison.
    const auto missing_file = "The DataGrip file " + (home_ / "missing.xml").string() +
                              " was not imported: The selected DataGrip configuration could not be opened.";

    // Takes the source by value, so the caller's copy keeps its path. Without a path the original
    // must be found by searching the home folder; the search functions are given no home, so HOME
    // from SetUp has to be in place.
    auto discovered = [](model::ImportedSource source) {
        source.source_path.reset();
        return source;
    };
    auto edited = [](model::ImportedSource source, auto change) {
        change(source);
        return source;
    };
    // The same defect gives different answers with and without a path: an unknown id with a path
    // means that the file no longer contains the source, and without one that no file on the
    // computer defines it. "sales" stands first and last, so a repeated source and one that
    // follows several failures must both still be found.
    const struct {
        model::ImportedSource source;
        const char* failure;  // nothing when the original is found
    } cases[] = {
        {sales, nullptr},
        {discovered(sales), nullptr},
        {discovered(global), nullptr},
        {edited(sales, [](auto& s) { s.config.host = "moved.example"; }),
         "The Sorvel connection differs from the original DataGrip target. Reimport its current settings before copying saved passwords."},
        {discovered(edited(sales, [](auto& s) { s.config.host = "moved.example"; })),
         "The Sorvel connection differs from the original DataGrip target. Reimport its current settings before copying saved passwords."},
        {discovered(edited(sales, [](auto& s) { s.source_id = "pasted-only"; })),
         "Pasted data sources carry no saved password, and no DataGrip file on this computer defines this one. Import the DataGrip file "
         "that defines it (the project's .idea/dataSources.xml or DataGrip's options/dataSources.xml), then copy its saved password."},
        {edited(sales, [](auto& s) { s.source_id = "gone"; }),
         "The original DataGrip file no longer contains this data source. Reimport its current settings."},
        {edited(sales, [](auto& s) { s.source_id.reset(); }), "This data source has no original DataGrip identity."},
        {edited(sales, [](auto& s) { s.source_path = "relative.xml"; }),
         "Reimport the original DataGrip file before copying saved passwords."},
        {edited(sales, [&](auto& s) { s.source_path = (home_ / "missing.xml").string(); }),
         missing_file.c_str()},
        {duplicated, "The original DataGrip identity is ambiguous. Import the exact project data source file."},
        {sales, nullptr},
    };
    std::vector<model::ImportedSource> sources;
    for (const auto& c : cases) sources.push_back(c.source);
    const auto together = find_original_datagrip_sources(sources);
    ASSERT_EQ(together.size(), sources.size());
    // sources, cases and together share one index, so each answer must stay at the position of its
    // question, failures included.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto alone = find_original_datagrip_source(sources[i]);
        // Compares the whole outcome, the found source or the error text, so the joint search
        // cannot drift from the single one.
        EXPECT_EQ(together[i], alone) << i;
        if (cases[i].failure) {
            EXPECT_EQ(together[i].error(), cases[i].failure) << i;
        } else {
            ASSERT_TRUE(together[i]) << i << ": " << together[i].error();
            EXPECT_EQ(together[i]->source_id, sources[i].source_id) << i;
        }
    }
}

// Needs python3 on the path and the script named by SORVEL_ARCHIVE_MAKER at build time; the script
// is given the folder to fill. The home folder is passed as nullopt, so no fixture is needed.
TEST(DataGripArchives, LimitsAndUnsafeEntries) {
    testing::TempDir dir;
    const std::string command = std::string("python3 ") + SORVEL_ARCHIVE_MAKER + " " + dir.path().string();
    // Any other exit status stops the test, because the archives below would be missing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"many.zip", "DataGrip settings archive exceeds the 256 entry limit."},
        {"evil.zip", "The settings archive contains an unsafe XML entry path."},
        {"encrypted.zip", "Could not read a settings archive entry."},
        // The archive reader stops at the stated size itself and reports the entry as unreadable.
        {"understated.zip", "Could not read settings archive XML."},
    };
    for (const auto& c : cases) {
        auto result = import_datagrip_path(dir / c.file, std::nullopt);
        // Must stop the test on an unexpected success, since error() may only be called on a
        // result that holds an error.
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(result.error(), c.error) << c.file;
    }
    for (const char* file : {"ok.zip", "evil-other.zip"}) {
        auto ok = import_datagrip_path(dir / file, std::nullopt);
        ASSERT_TRUE(ok) << file << ": " << ok.error();
        ASSERT_EQ(ok->sources.size(), 1u);
        EXPECT_EQ(ok->sources[0].config.host, "zip.example");
        // The source path is the archive itself and not the XML entry inside it.
        EXPECT_EQ(ok->sources[0].source_path, (dir / file).string());
    }
    auto ssh_only = import_datagrip_path(dir / "ssh-only.zip", std::nullopt);
    // An archive with SSH settings but no data sources counts as read: the result is empty and one
    // warning accompanies it.
    ASSERT_TRUE(ssh_only);
    EXPECT_TRUE(ssh_only->sources.empty());
    EXPECT_EQ(ssh_only->warnings.size(), 1u);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import opens it. It holds one byte more than 32 MiB, and as zero bytes are
    // no archive, the expected message shows that the size is checked first.
    std::ofstream(dir / "big.zip") << std::string(32 * 1024 * 1024 + 1, '\0');
    EXPECT_EQ(import_datagrip_path(dir / "big.zip", std::nullopt).error(), "DataGrip settings archive exceeds the 32 MiB limit.");
}

}  // namespace
}  // namespace sorvel::datagrip
