// DataGrip data sources as imported data sources: the connection values,
// the TLS mode, the SSH tunnel and the warnings in the order they arise.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "datagrip/clipboard.hpp"
#include "datagrip/data_sources.hpp"
#include "datagrip/ssh_import.hpp"
#include "datagrip/ssl_options.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::datagrip {
namespace {

using model::SshImportState;
using model::TlsMode;

// Checks how DataGrip XML becomes connection settings, from the text of a file or the clipboard to
// hosts, TLS modes, tunnels and warnings. Tests hand fragments to the fixture's import, which
// wraps them in one root element and parses them, and then compare the resulting sources field by
// field. Warning lists are compared as a whole, so their wording, number and order all count, and
// these constants must match the importer's text exactly. A fake HOME keeps path variables and the
// OpenSSH configuration independent of the machine, and the last test checks the OpenSSH line and
// pattern helpers directly.
constexpr const char* no_user_notice =
    "The username is not present in this export. Enter it before connecting, or import the project file with its dataSources.local.xml companion.";
constexpr const char* password_notice =
    "A supplied password is included in this import. Sorvel saves credentials separately from connection settings.";
// Goes with an import that still succeeds: the first host of the list is taken and the user is
// told to check it.
constexpr const char* multiple_hosts =
    "Blocking: This JDBC URL has multiple PostgreSQL hosts. Sorvel supports one host; select the intended endpoint before connecting.";
// Raised once per source, whether the option stands in the URL's query or among the driver
// properties.
constexpr const char* driver_options =
    "Blocking: Additional JDBC driver options are present and are not applied by Sorvel. Review the original data source's Advanced settings before connecting.";
// An option such as sslcert raises this in addition to the general driver option warning, not
// instead of it.
constexpr const char* custom_ssl =
    "Blocking: Custom certificate, client key, or SSL verification settings are present. Sorvel uses the system certificate store and cannot reproduce these settings.";

// Points HOME at an empty temporary folder for each test. $USER_HOME$ and ~/.ssh/config are
// resolved through it, so without this the results would depend on the developer's own SSH
// settings.
class DataGripMapping : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        ::setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }

    // Adds the single root element that XML requires, so a body may hold several sources and
    // sshConfig elements side by side. The source argument stands for the path of the file;
    // nullopt means pasted text. A parse error is recorded as a test failure and an empty result
    // is returned, so a test that checks the number of sources first stops before it indexes the
    // list.
    DataGripImportResult import(const std::string& body, std::optional<std::string> source = std::nullopt) {
        auto result = parse_datagrip_data_sources("<dataSources>" + body + "</dataSources>", source);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? std::move(*result) : DataGripImportResult{};
    }

    testing::TempDir home_;
    std::string saved_home_;
};

// With nothing but the prefix, each value falls back to a default. The database is "postgres"
// because there is no user whose name could be used instead.
TEST_F(DataGripMapping, ABareUrlGoesToTheLocalServer) {
    auto result = import("<data-source><jdbc-url>jdbc:postgresql:</jdbc-url></data-source>");
    ASSERT_EQ(result.sources.size(), 1u);
    const auto& s = result.sources[0];
    EXPECT_EQ(s.config.host, "localhost");
    EXPECT_EQ(s.config.port, 5432);
    EXPECT_EQ(s.config.database, "postgres");
    EXPECT_EQ(s.config.name, "PostgreSQL");
    EXPECT_EQ(s.config.tls, TlsMode::prefer);
    EXPECT_EQ(s.warnings, (Warnings{no_user_notice}));
    EXPECT_TRUE(s.id.starts_with("datagrip:"));
    // Nine characters for the prefix "datagrip:" and sixteen for the part that stands in for the
    // missing uuid.
    EXPECT_EQ(s.id.size(), 9u + 16u);
    EXPECT_FALSE(s.source_path);
    // The generated id serves the application only. It is not offered as a DataGrip identity,
    // which stays empty when the element has no uuid.
    EXPECT_FALSE(s.source_id);
    EXPECT_TRUE(s.requires_password);
    EXPECT_EQ(s.ssh_import_state, SshImportState::missing);
    // The same text pasted again gets the same id; another source path another one.
    EXPECT_EQ(import("<data-source><jdbc-url>jdbc:postgresql:</jdbc-url></data-source>").sources[0].id, s.id);
    EXPECT_NE(import("<data-source><jdbc-url>jdbc:postgresql:</jdbc-url></data-source>", "/x/a.xml").sources[0].id, s.id);
}

// The first source gathers one cause for each warning, in the order the importer must report them.
// The others are left out in different ways: the two MySQL sources share a single warning, "NoUrl"
// gives none, "Bad1" has no host and "Bad2" has a port above 65535.
TEST_F(DataGripMapping, ConnectionValuesAndWarningsInStepOrder) {
    auto result = import(R"(
      <data-source name="Sales" uuid="u1">
        <driver-ref>postgresql</driver-ref>
        <jdbc-url>jdbc:postgresql://db1:5433,db2:5434/app?ApplicationName=x&amp;sslcert=/c&amp;currentSchema=s1</jdbc-url>
        <password>  </password>
        <read-only>yes</read-only>
      </data-source>
      <data-source name="MySQL"><jdbc-url>jdbc:mysql://db/app</jdbc-url></data-source>
      <data-source name="NoUrl"/>
      <data-source name="Bad1"><jdbc-url>jdbc:postgresql://:5432/x</jdbc-url></data-source>
      <data-source name="Bad2"><jdbc-url>jdbc:postgresql://db:70000/x</jdbc-url></data-source>
      <data-source name="Other"><jdbc-url>jdbc:mysql://db2/app</jdbc-url></data-source>)");
    ASSERT_EQ(result.sources.size(), 1u);
    const auto& s = result.sources[0];
    EXPECT_EQ(s.id, "datagrip:u1");
    EXPECT_EQ(s.source_id, "u1");
    EXPECT_EQ(s.config.host, "db1");
    EXPECT_EQ(s.config.port, 5433);
    EXPECT_EQ(s.config.database, "app");
    // currentSchema is a supported option and becomes the search path, while ApplicationName and
    // sslcert beside it only raise warnings.
    EXPECT_EQ(s.config.search_path, "s1");
    // A password of two spaces is kept as it is. Trimming it would change the credential and make
    // the source look as if it had none.
    EXPECT_EQ(s.config.password, "  ");
    EXPECT_FALSE(s.requires_password);
    // "yes" is not a value the importer accepts, so the setting stays off and a blocking warning
    // asks for a decision.
    EXPECT_FALSE(s.config.read_only);
    EXPECT_EQ(s.warnings, (Warnings{multiple_hosts, driver_options, custom_ssl, no_user_notice, password_notice,
                                    "Blocking: The DataGrip read-only value is unsupported. Review the connection policy before connecting."}));
    EXPECT_EQ(result.warnings,
              (Warnings{"Non-PostgreSQL data sources were skipped.",
                        "The PostgreSQL data source \u201cBad1\u201d could not be imported: Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip.",
                        "The PostgreSQL data source \u201cBad2\u201d could not be imported: Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip."}));
}

constexpr const char* placeholder_warning =
    "Blocking: The host, port, database or user holds an unresolved ${\u2026} placeholder. Enter the actual value before connecting.";

// Data sources as committed dataSources.xml files hold them, one shape per row.
TEST_F(DataGripMapping, RealFileShapes) {
    // Each row gives the element and the complete expected result, and an empty warning list means
    // that none may arise. With the Kubernetes forward on, the port stays 5432 from the URL and
    // the forwarded 15432 is not taken over. A placeholder port cannot be a number, so it falls
    // back to 5432, while placeholder host, database and user are kept as text. Line breaks and
    // indents within a URL are dropped, so "5433/", a break, a tab and "sales" give port 5433 and
    // database sales.
    const struct {
        const char* shape;
        const char* element;
        const char* host;
        int port;
        const char* database;
        const char* user;
        Warnings warnings;
    } cases[] = {
        {"the IDE's own Kubernetes entries, switched off",
         R"(<data-source source="LOCAL" name="orders@db" uuid="k1"><driver-ref>postgresql</driver-ref><synchronize>true</synchronize>
              <jdbc-driver>org.postgresql.Driver</jdbc-driver><jdbc-url>jdbc:postgresql://db.example:5432/orders</jdbc-url>
              <jdbc-additional-properties>
                <property name="com.intellij.clouds.kubernetes.db.host.port" />
                <property name="com.intellij.clouds.kubernetes.db.enabled" value="false" />
                <property name="com.intellij.clouds.kubernetes.db.container.port" />
              </jdbc-additional-properties><user-name>orders</user-name><working-dir>$ProjectFileDir$</working-dir></data-source>)",
         "db.example", 5432, "orders", "orders", {}},
        {"the IDE's introspection flags beside a real driver option",
         R"(<data-source name="flags"><jdbc-url>jdbc:postgresql://db/app</jdbc-url><user-name>u</user-name>
              <jdbc-additional-properties><property name="com.intellij.database.introspection.level" value="2" /></jdbc-additional-properties>
              <driver-properties><property name="ApplicationName" value="report" /></driver-properties></data-source>)",
         "db", 5432, "app", "u", {driver_options}},
        {"a Kubernetes forward switched on",
         R"(<data-source name="k8s"><jdbc-url>jdbc:postgresql://localhost:5432/app</jdbc-url><user-name>u</user-name>
              <jdbc-additional-properties><property name="com.intellij.clouds.kubernetes.db.enabled" value="true" />
                <property name="com.intellij.clouds.kubernetes.db.host.port" value="15432" /></jdbc-additional-properties></data-source>)",
         "localhost", 5432, "app", "u",
         {"Blocking: DataGrip reaches this data source through a Kubernetes port forward. Sorvel connects to the host and port directly; review them before connecting."}},
        {"placeholders for every part of the address",
         R"(<data-source name="env"><jdbc-url>jdbc:postgresql://${DB_HOST}:${DB_PORT}/${DB_NAME}</jdbc-url><user-name>${DB_USER}</user-name></data-source>)",
         "${DB_HOST}", 5432, "${DB_NAME}", "${DB_USER}", {placeholder_warning}},
        {"a placeholder database only",
         R"(<data-source name="env"><jdbc-url>jdbc:postgresql://db:6543/${DB_NAME}</jdbc-url><user-name>u</user-name></data-source>)",
         "db", 6543, "${DB_NAME}", "u", {placeholder_warning}},
        {"no database in the URL and a user",
         R"(<data-source name="mine"><jdbc-url>jdbc:postgresql://db:5432/</jdbc-url><user-name>ann</user-name></data-source>)",
         "db", 5432, "ann", "ann", {}},
        {"a line break after the prefix",
         "<data-source name=\"wrapped\"><jdbc-url>jdbc:postgresql:\n    //db.example:5433/sales\n</jdbc-url><user-name>u</user-name></data-source>",
         "db.example", 5433, "sales", "u", {}},
        {"an indent inside the address",
         "<data-source name=\"indented\"><jdbc-url>jdbc:postgresql://db.example:5433/\r\n\tsales?currentSchema=s1</jdbc-url><user-name>u</user-name></data-source>",
         "db.example", 5433, "sales", "u", {}},
    };
    for (const auto& c : cases) {
        auto result = import(c.element);
        // Ends the test before the first source is read. A source that was left out explains
        // itself in the warnings, so the first one is printed.
        ASSERT_EQ(result.sources.size(), 1u) << c.shape << ": " << (result.warnings.empty() ? "" : result.warnings.front());
        const auto& s = result.sources[0];
        EXPECT_EQ(s.config.host, c.host) << c.shape;
        EXPECT_EQ(s.config.port, c.port) << c.shape;
        EXPECT_EQ(s.config.database, c.database) << c.shape;
        EXPECT_EQ(s.config.user, c.user) << c.shape;
        EXPECT_EQ(s.warnings, c.warnings) << c.shape;
    }
}

// Each data source left out is named, also when two fail for the same reason.
TEST_F(DataGripMapping, SkippedSourcesAreNamedOneByOne) {
    // "Staging" and "Prod" fail with the same text apart from the name, so removing repeated
    // reasons would hide one of them. The third has no name and is reported under the default
    // "PostgreSQL"; its "%4" is cut short, since a percent escape needs two hexadecimal digits.
    auto result = import(R"(<data-source name="Staging"><jdbc-url>jdbc:postgresql://:5432/app</jdbc-url></data-source>
      <data-source name="Prod"><jdbc-url>jdbc:postgresql://:5432/app</jdbc-url></data-source>
      <data-source><jdbc-url>jdbc:postgresql://db/%4</jdbc-url></data-source>)");
    EXPECT_TRUE(result.sources.empty());
    EXPECT_EQ(result.warnings,
              (Warnings{"The PostgreSQL data source \u201cStaging\u201d could not be imported: Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip.",
                        "The PostgreSQL data source \u201cProd\u201d could not be imported: Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip.",
                        "The PostgreSQL data source \u201cPostgreSQL\u201d could not be imported: Invalid percent encoding in the PostgreSQL JDBC URL."}));
}

// What DataGrip's Copy puts on the clipboard, and bare elements, read as one document.
TEST_F(DataGripMapping, ClipboardTextImportsEveryCopiedSource) {
    // Neither this source nor the next has a user, so each one imported must carry exactly the
    // missing user notice. The Kubernetes property that is switched off must add nothing to it.
    const std::string sales = R"(<data-source source="LOCAL" name="Sales" uuid="c1">
  <driver-ref>postgresql</driver-ref>
  <synchronize>true</synchronize>
  <jdbc-driver>org.postgresql.Driver</jdbc-driver>
  <jdbc-url>jdbc:postgresql://sales.example:5432/sales</jdbc-url>
  <jdbc-additional-properties>
    <property name="com.intellij.clouds.kubernetes.db.enabled" value="false" />
  </jdbc-additional-properties>
  <working-dir>$ProjectFileDir$</working-dir>
</data-source>)";
    const std::string stock = R"(<data-source source="LOCAL" name="Stock" uuid="c2">
  <driver-ref>postgresql</driver-ref>
  <jdbc-url>jdbc:postgresql://stock.example:5433/stock</jdbc-url>
</data-source>)";
    // The marker lines around the elements are not XML and have to go, with either kind of line
    // ending. Two elements in a row have no common root, so one must be supplied, and an XML
    // declaration is only allowed at the very start, so the root cannot simply be put in front of
    // it. A whole file already has its root and must come through as well.
    const struct {
        const char* shape;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"one copied source", "#DataSourceSettings#\n#LocalDataSource: Sales\n#BEGIN#\n" + sales + "\n#END#\n", {"Sales"}},
        {"two copied sources",
         "#DataSourceSettings#\r\n#LocalDataSource: Sales\r\n#BEGIN#\r\n" + sales + "\r\n#END#\r\n#LocalDataSource: Stock\r\n#BEGIN#\r\n" +
             stock + "\r\n#END#\r\n",
         {"Sales", "Stock"}},
        {"two bare elements", sales + "\n" + stock, {"Sales", "Stock"}},
        {"a declaration and two bare elements", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + sales + stock, {"Sales", "Stock"}},
        {"a whole file", "<project version=\"4\"><component name=\"DataSourceManagerImpl\">" + sales + "</component></project>", {"Sales"}},
    };
    for (const auto& c : cases) {
        // Two steps, as for a real paste: the clipboard text is first turned into one XML
        // document, then read by the same parser as a file, with no path to go with it.
        auto document = datagrip_clipboard_xml(c.text);
        ASSERT_TRUE(document) << c.shape;
        auto result = parse_datagrip_data_sources(*document, std::nullopt);
        ASSERT_TRUE(result) << c.shape << ": " << result.error();
        std::vector<std::string> names;
        for (const auto& source : result->sources) {
            names.push_back(source.config.name);
            EXPECT_EQ(source.warnings, (Warnings{no_user_notice})) << c.shape;
        }
        // Compares names and order together, so a source that is lost, doubled or swapped fails
        // the case.
        EXPECT_EQ(names, c.names) << c.shape;
        EXPECT_TRUE(result->warnings.empty()) << c.shape;
    }
    // The XML limits hold for pasted text too.
    const struct {
        const char* shape;
        std::string text;
        std::string error;
    } refused[] = {
        {"a DTD", "#DataSourceSettings#\n<!DOCTYPE a [<!ENTITY e \"x\">]>" + sales, invalid_xml},
        {"oversized", "#DataSourceSettings#\n" + std::string(xml_text_limit, ' ') + sales, "DataGrip XML exceeds the 8 MiB import limit."},
        {"not XML", "#DataSourceSettings#\nhost=db", "DataGrip XML is not well-formed at line 2, column 5: not well-formed (invalid token)."},
    };
    for (const auto& r : refused) {
        auto document = datagrip_clipboard_xml(r.text);
        // Either step may refuse the text. When the first one does, its error is wrapped as a
        // parse result, so that both are checked in the same way and the parser never sees a
        // missing document.
        auto result = document ? parse_datagrip_data_sources(*document, std::nullopt)
                               : std::expected<DataGripImportResult, std::string>(std::unexpect, document.error());
        ASSERT_FALSE(result) << r.shape;
        EXPECT_EQ(result.error(), r.error) << r.shape;
    }
}

// A source no data-source list may hold is left out with its reason; the others are still imported.
TEST_F(DataGripMapping, SourcesWithUnstorableFieldsAreLeftOutWithTheirReason) {
    // One byte above the limit of 512, so that this is the shortest host to be refused.
    const std::string long_host(513, 'h');
    // The two bad sources come before the good one, so the test also shows that a refusal does not
    // end the loop over the sources. As in the companion file test, the tab is written as a
    // character reference.
    auto result = import("<data-source name=\"Long\"><jdbc-url>jdbc:postgresql://" + long_host + "/x</jdbc-url></data-source>"
                         "<data-source name=\"Tab\"><jdbc-url>jdbc:postgresql://db/x</jdbc-url><user-name>a&#9;b</user-name></data-source>"
                         "<data-source name=\"Good\"><jdbc-url>jdbc:postgresql://db/x</jdbc-url><user-name>ann</user-name></data-source>");
    ASSERT_EQ(result.sources.size(), 1u);
    EXPECT_EQ(result.sources[0].config.name, "Good");
    EXPECT_EQ(result.warnings,
              (Warnings{"The PostgreSQL data source \u201cLong\u201d could not be imported: Enter a host of at most 512 bytes without control characters.",
                        "The PostgreSQL data source \u201cTab\u201d could not be imported: Enter a user of at most 512 bytes without control characters."}));
}

// Each source has a user, so the only warnings possible here come from the TLS settings. An
// enabled ssl-config without a mode means checking the CA, and a disabled one makes its mode
// irrelevant. Modes that cannot be matched, "Allow" and an empty sslmode, become require with a
// blocking warning, never a weaker mode. An empty ssl property asks for full verification, while
// "off" leaves the default. Property names are case-sensitive, so "SSLMODE" has no effect.
TEST_F(DataGripMapping, TlsModesFromSslConfigAndProperties) {
    const struct {
        const char* inner;
        TlsMode tls;
        const char* warning;
    } cases[] = {
        {"<ssl-config><enabled>true</enabled><mode>REQUIRE</mode></ssl-config>", TlsMode::require, nullptr},
        {"<ssl-config><enabled>true</enabled></ssl-config>", TlsMode::verifyca, nullptr},
        {"<ssl-config><enabled>false</enabled><mode>REQUIRE</mode></ssl-config>", TlsMode::prefer, nullptr},
        {"<driver-properties><property name=\"sslmode\" value=\"verify_full\"/></driver-properties>", TlsMode::verify, nullptr},
        {"<driver-properties><property name=\"sslmode\" value=\"Allow\"/></driver-properties>", TlsMode::require,
         "Blocking: DataGrip allows plaintext first with TLS fallback. Sorvel cannot reproduce this mode; review the TLS setting before connecting."},
        {"<driver-properties><property name=\"sslmode\" value=\"\"/></driver-properties>", TlsMode::require,
         "Blocking: This DataGrip SSL mode is unsupported. Review the TLS setting before connecting."},
        {"<driver-properties><property name=\"ssl\" value=\"\"/></driver-properties>", TlsMode::verify, nullptr},
        {"<driver-properties><property name=\"ssl\" value=\"off\"/></driver-properties>", TlsMode::prefer, nullptr},
        {"<driver-properties><property name=\"SSLMODE\" value=\"require\"/></driver-properties>", TlsMode::prefer, nullptr},
    };
    for (const auto& c : cases) {
        auto result = import(std::string("<data-source><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>") +
                             c.inner + "</data-source>");
        ASSERT_EQ(result.sources.size(), 1u) << c.inner;
        EXPECT_EQ(result.sources[0].config.tls, c.tls) << c.inner;
        // A null warning in the table stands for an empty list, so an extra warning fails the row
        // just as a missing one does.
        EXPECT_EQ(result.sources[0].warnings, c.warning ? Warnings{c.warning} : Warnings{}) << c.inner;
    }
}

// Resolution works on the text of the path: the certificate files named here are not created by
// the test.
TEST_F(DataGripMapping, CaPathVariablesResolveAgainstHomeAndProject) {
    const std::string body =
        "<data-source><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>"
        "<ssl-config><enabled>true</enabled><ca-cert>$PROJECT_DIR$/ca.pem</ca-cert></ssl-config></data-source>";
    // $PROJECT_DIR$ is the folder that holds .idea, so "/work/app/.idea/dataSources.xml" gives
    // "/work/app".
    EXPECT_EQ(import(body, "/work/app/.idea/dataSources.xml").sources[0].config.ssl_root_cert, "/work/app/ca.pem");
    auto pasted = import(body).sources[0];
    // Pasted text has no path and so no project folder. The variable is kept for the user to see,
    // and the blocking warning goes with it.
    EXPECT_EQ(pasted.config.ssl_root_cert, "$PROJECT_DIR$/ca.pem");
    EXPECT_EQ(pasted.warnings, (Warnings{"Blocking: The CA certificate path uses an unresolved DataGrip path variable. Select the CA certificate file before connecting."}));
    auto home = import("<data-source><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>"
                       "<ssl-config><enabled>true</enabled><ca-cert>$USER_HOME$/certs/root.crt</ca-cert></ssl-config></data-source>");
    EXPECT_EQ(home.sources[0].config.ssl_root_cert, home_.path().string() + "/certs/root.crt");
    EXPECT_TRUE(home.sources[0].warnings.empty());
}

// Covers a tunnel from a shared sshConfig completed by the OpenSSH file, one whose host is an
// OpenSSH alias, and the older ssh-tunnel element with its values inline. The last two sources
// refer to an unknown id and to a tunnel that is not switched on.
TEST_F(DataGripMapping, SshSettingsInAllThreeForms) {
    // An output stream does not create folders, so this has to come first.
    std::filesystem::create_directories(home_ / ".ssh");
    // The OpenSSH file must be complete before the import reads it; the temporary stream closes it
    // at the end of the statement. "api.internal" matches the first block because it fits
    // *.internal and is not the excluded db.internal. In the second block, %h stands for the host
    // as given, so "bastion" becomes "bastion.example.com".
    std::ofstream(home_ / ".ssh/config") << "Host *.internal !db.internal\n  User fromconfig\n  IdentityFile ~/.ssh/id_ed25519\n"
                                            "Host bastion\n  HostName %h.example.com\n  Port 2200\n  ProxyJump x\n";
    auto result = import(R"(
      <sshConfig id="s1" host="api.internal" port="+2222" authType="open_ssh"/>
      <sshConfig id="s2" host="bastion" username="ops" authType="AGENT" useOpenSSHConfig="true" password="pw"/>
      <data-source name="Shared" uuid="a"><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>
        <ssh-properties enabled="true"><ssh-config-id>s1</ssh-config-id></ssh-properties></data-source>
      <data-source name="Bastion" uuid="b"><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>
        <ssh-properties><enabled>true</enabled><ssh-config-id>s2</ssh-config-id></ssh-properties></data-source>
      <data-source name="Legacy" uuid="c"><user-name>u</user-name><jdbc-url>jdbc:postgresql://localhost/app</jdbc-url>
        <ssh-tunnel enabled="1"><proxy-host>jump</proxy-host><user>me</user><use-password>false</use-password>
          <remote-host>10.0.0.5</remote-host><remote-port>6432</remote-port></ssh-tunnel></data-source>
      <data-source name="Missing" uuid="d"><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>
        <ssh-properties enabled="true"><ssh-config-id>abc</ssh-config-id></ssh-properties></data-source>
      <data-source name="Off" uuid="e"><user-name>u</user-name><jdbc-url>jdbc:postgresql://db/app</jdbc-url>
        <ssh-properties enabled="TRUE"><ssh-config-id>s1</ssh-config-id></ssh-properties></data-source>)");
    ASSERT_EQ(result.sources.size(), 5u);
    const auto& shared = result.sources[0];
    ASSERT_TRUE(shared.config.ssh);
    EXPECT_EQ(shared.ssh_import_state, SshImportState::configured);
    EXPECT_EQ(shared.config.ssh->host, "api.internal");
    EXPECT_EQ(shared.config.ssh->port, 2222);
    // The sshConfig element has no user, so it is taken from the matching Host block.
    EXPECT_EQ(shared.config.ssh->user, "fromconfig");
    EXPECT_EQ(shared.config.ssh->auth, model::SshAuthMethod::agent);
    // The ~ is expanded to the fake home, so the stored path no longer depends on a shell.
    EXPECT_EQ(shared.config.ssh->private_key, home_.path().string() + "/.ssh/id_ed25519");
    // The tunnel uses the parsed port 2222, but the reference keeps "+2222" just as it was
    // written, because it has to match DataGrip's own entry.
    EXPECT_EQ(shared.ssh_credential_reference, (model::SshCredentialReference{"s1", "api.internal", "+2222"}));
    EXPECT_TRUE(shared.warnings.empty()) << shared.warnings.front();

    const auto& bastion = result.sources[1];
    ASSERT_TRUE(bastion.config.ssh);
    EXPECT_EQ(bastion.config.ssh->host, "bastion.example.com");
    // The element gives no port, so 2200 from the OpenSSH block applies.
    EXPECT_EQ(bastion.config.ssh->port, 2200);
    EXPECT_EQ(bastion.config.ssh->password, "pw");
    // ProxyJump cannot be reproduced, so the source is imported with a blocking warning after the
    // notice about the supplied password. The password is kept although the authentication type is
    // the agent.
    EXPECT_EQ(bastion.warnings,
              (Warnings{"Supplied SSH passwords and passphrases are included in this import. Sorvel saves credentials separately from connection settings.",
                        "Blocking: Imported SSH OpenSSH connection overrides are unsupported, including proxy, include, command, or authentication overrides. Review them before connecting."}));

    const auto& legacy = result.sources[2];
    ASSERT_TRUE(legacy.config.ssh);
    EXPECT_EQ(legacy.config.ssh->auth, model::SshAuthMethod::key);
    // The tunnel's remote-host and remote-port replace the URL's localhost and default port,
    // because the database address has to be the one seen from the far end of the tunnel.
    EXPECT_EQ(legacy.config.host, "10.0.0.5");
    EXPECT_EQ(legacy.config.port, 6432);
    // An inline tunnel has no shared configuration id, so there is nothing a reference could name.
    EXPECT_FALSE(legacy.ssh_credential_reference);
    // use-password is false, which selects key authentication, and the element names no key file.
    EXPECT_EQ(legacy.warnings, (Warnings{"Blocking: The imported SSH key path is missing. Select a private key before connecting."}));

    // An id without a matching sshConfig is told apart from a tunnel that is switched off: this
    // source asks for a tunnel, so it needs a warning.
    EXPECT_EQ(result.sources[3].ssh_import_state, SshImportState::unresolved);
    EXPECT_FALSE(result.sources[3].config.ssh);
    EXPECT_EQ(result.sources[3].warnings.size(), 1u);
    // Only the exact spelling "true" switches ssh-properties on in this form, so "TRUE" leaves the
    // tunnel off, although the id s1 exists.
    EXPECT_EQ(result.sources[4].ssh_import_state, SshImportState::disabled);
    EXPECT_FALSE(result.sources[4].config.ssh);
}

// nullopt marks a line that cannot be split, here an open quote or a backslash at the end. An "="
// separates only the keyword from its value, so "SetEnv A=b" keeps the second one within the
// argument. An escaped space stays inside a word, text after "#" is dropped, and an empty quoted
// argument gives no token.
TEST(OpenSshConfig, LinesPatternsAndPorts) {
    const struct {
        const char* line;
        std::optional<std::vector<std::string>> tokens;
    } lines[] = {
        {"User=bob", std::vector<std::string>{"User", "bob"}},
        {"  User = bob  # note", std::vector<std::string>{"User", "bob"}},
        {"User a\\ b", std::vector<std::string>{"User", "a b"}},
        {"SetEnv A=b", std::vector<std::string>{"SetEnv", "A=b"}},
        {"User \"open", std::nullopt},
        {"User x\\", std::nullopt},
        {"IdentityFile \"~/my key\" ''", std::vector<std::string>{"IdentityFile", "~/my key"}},
    };
    for (const auto& l : lines) EXPECT_EQ(split_openssh_line(l.line), l.tokens) << l.line;
    // Host names are compared without regard to case, so "API.internal" fits "*.internal".
    EXPECT_TRUE(openssh_pattern_matches("*.internal", "API.internal"));
    EXPECT_TRUE(openssh_pattern_matches("db?", "db1"));
    // "?" stands for exactly one character, so "db" is one too short.
    EXPECT_FALSE(openssh_pattern_matches("db?", "db"));
    // By its meaning a row of stars would match "x", so the refusal comes from the pattern's
    // length, which bounds the work of matching.
    EXPECT_FALSE(openssh_pattern_matches(std::string(513, '*'), "x"));
}

}  // namespace
}  // namespace sorvel::datagrip
