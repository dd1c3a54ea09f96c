// The command-line DataGrip modes of the real executable against the test
// Secret Service: saved passwords copied with --import-datagrip-passwords,
// projects staged with --import-datagrip-projects and merged at the next
// start, also while a projects run races the start-up hook, which reads the
// workspace only when an import is pending.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "../secret_sources/keyring_harness.hpp"
#include "datagrip/file_import.hpp"
#include "datagrip/startup.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file_making_folders;

std::string data_source(const std::string& uuid, const std::string& name, const std::string& host,
                        const std::string& extra = "") {
    return "<data-source name=\"" + name + "\" uuid=\"" + uuid + "\"><jdbc-url>jdbc:postgresql://" + host +
           ":5432/sales</jdbc-url><user-name>seller</user-name>" + extra + "</data-source>";
}

// An install prefix holding the real executable, the broker, and the test
// driver as a second prefix for reading back what the broker stores.
class DataGripModes : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::test_bus_address().empty()) GTEST_SKIP() << "the secret-service fixture is not running";
        app_ = fs::temp_directory_path() / ("sorvel-dg-prefix-" + std::to_string(::getpid()));
        fs::remove_all(app_);
        fs::create_directories(app_ / "bin");
        fs::create_directories(app_ / "libexec/sorvel");
        fs::copy_file(SORVEL_APP_PROGRAM, app_ / "bin/sorvel");
        fs::copy_file(SORVEL_BROKER_PROGRAM, app_ / "libexec/sorvel/sorvel-credentials");
        ::chmod((app_ / "bin/sorvel").c_str(), 0755);
        ::chmod((app_ / "libexec/sorvel/sorvel-credentials").c_str(), 0755);
        driver_ = testing::make_install_prefix("dg-driver");
        data_ = home_ / ".local/share/local.sorvel.postgres";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(app_, ignored);
        fs::remove_all(driver_.root, ignored);
    }

    testing::ProgramRun sorvel(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{(app_ / "bin/sorvel").string()};
        full.insert(full.end(), arguments.begin(), arguments.end());
        return testing::run_program(full, {}, {"HOME=" + home_.path().string()});
    }

    // An item as a JetBrains IDE writes it: attributes service and account.
    static void store_datagrip_secret(const std::string& service, const std::string& secret, const std::string& account = "u") {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", testing::test_bus_address().c_str(), 1);
        static const SecretSchema schema = {"com.intellij.credentialStore.Credential",
                                            SECRET_SCHEMA_NONE,
                                            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        GError* error = nullptr;
        const bool stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "DataGrip", secret.c_str(), nullptr,
                                                       &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error) g_error_free(error);
        ASSERT_TRUE(stored) << service;
    }

    json driver(const std::vector<std::string>& arguments) { return testing::drive(driver_, arguments); }

    void write_projects(model::WorkspaceState workspace) {
        auto written = workspace::write_workspace_file(data_ / "projects.json", std::move(workspace));
        ASSERT_TRUE(written) << written.error();
    }

    testing::TempDir home_;
    fs::path app_;
    fs::path data_;
    testing::InstallPrefix driver_;
};

const std::string sales_config = R"({"host":"sales.example","port":5432,"database":"sales","user":"seller"})";

TEST_F(DataGripModes, PasswordsModeCopiesOneMatchAndKeepsTheRest) {
    const auto project_file = home_ / "work/Sales/.idea/dataSources.xml";
    write_file_making_folders(project_file, "<project>" + data_source("dg-ok", "Sales", "sales.example") +
                                                data_source("dg-none", "None", "sales.example") +
                                                data_source("dg-two", "Two", "sales.example") +
                                                data_source("dg-big", "Big", "sales.example") +
                                                data_source("dg-moved", "Moved", "sales.example") + "</project>");
    auto imported = import_datagrip_path(project_file, home_.path().string());
    ASSERT_TRUE(imported) << imported.error();
    // The data source as saved before DataGrip moved it to another host.
    write_file_making_folders(project_file, "<project>" + data_source("dg-ok", "Sales", "sales.example") +
                                                data_source("dg-none", "None", "sales.example") +
                                                data_source("dg-two", "Two", "sales.example") +
                                                data_source("dg-big", "Big", "sales.example") +
                                                data_source("dg-moved", "Moved", "moved.example") + "</project>");
    auto workspace = workspace::first_workspace(imported->sources);
    write_projects(workspace);
    const auto project = workspace.active_project_id;

    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-ok", "s3cret");
    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-two", "one", "a1");
    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-two", "two", "a2");
    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-big", std::string(65'537, 'x'));
    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-moved", "moved");
    for (const char* kept : {"datagrip:dg-none", "datagrip:dg-two", "datagrip:dg-big", "datagrip:dg-moved"}) {
        auto saved = driver({"save", project, kept, sales_config, R"({"password":"keep-me","sshPassword":"","sshPassphrase":""})"});
        ASSERT_TRUE(saved.contains("saved")) << saved.dump();
    }

    auto run = sorvel({"--import-datagrip-passwords", "datagrip:dg-ok", "datagrip:dg-none", "datagrip:dg-two", "datagrip:dg-big",
                       "datagrip:dg-moved", "datagrip:dg-ok"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1).back(), '\n');
    const auto reports = nlohmann::ordered_json::parse(run.output);
    ASSERT_EQ(reports.size(), 5u) << run.output;
    EXPECT_EQ(reports[0].dump(),
              R"({"profileId":"datagrip:dg-ok","name":"Sales","databasePassword":true,"sshPassword":false,"sshPassphrase":false,"warnings":[]})");
    const std::pair<int, const char*> warnings[] = {
        {1, "DataGrip has no saved database password in the system keyring for this source. The existing Sorvel credential was kept."},
        {2, "Cannot copy the database password: Multiple keyring entries match this DataGrip credential. The transfer did not choose one automatically."},
        {3, "Cannot copy the database password: The DataGrip credential exceeds Sorvel's 64 KiB keyring limit."},
        {4, "The Sorvel connection differs from the original DataGrip target. Reimport its current settings before copying saved passwords."},
    };
    for (const auto& [index, sentence] : warnings) {
        EXPECT_FALSE(reports[index]["databasePassword"].get<bool>());
        EXPECT_EQ(reports[index]["warnings"], json::array({sentence}));
    }
    EXPECT_EQ(driver({"load", project, "datagrip:dg-ok", sales_config})["secrets"]["password"], "s3cret");
    for (const char* kept : {"datagrip:dg-none", "datagrip:dg-two", "datagrip:dg-big", "datagrip:dg-moved"}) {
        EXPECT_EQ(driver({"load", project, kept, sales_config})["secrets"]["password"], "keep-me") << kept;
    }
    // Without projects.json there is nothing to copy into.
    fs::remove(data_ / "projects.json");
    auto refused = sorvel({"--import-datagrip-passwords", "datagrip:dg-ok"});
    EXPECT_EQ(refused.exit_status, 1);
}

// Builds since 2023.3 write their own Kubernetes entries into every data source; they are no
// driver options, so the saved password is copied as for any other source.
TEST_F(DataGripModes, PasswordsModeCopiesASourceCarryingTheIdesOwnEntries) {
    const auto project_file = home_ / "work/Orders/.idea/dataSources.xml";
    write_file_making_folders(project_file, R"(<?xml version="1.0" encoding="UTF-8"?>
<project version="4">
  <component name="DataSourceManagerImpl" format="xml" multifile-model="true">
    <data-source source="LOCAL" name="Orders" uuid="dg-kube">
      <driver-ref>postgresql</driver-ref>
      <synchronize>true</synchronize>
      <jdbc-driver>org.postgresql.Driver</jdbc-driver>
      <jdbc-url>jdbc:postgresql://sales.example:5432/sales</jdbc-url>
      <jdbc-additional-properties>
        <property name="com.intellij.clouds.kubernetes.db.host.port" />
        <property name="com.intellij.clouds.kubernetes.db.enabled" value="false" />
        <property name="com.intellij.clouds.kubernetes.db.container.port" />
      </jdbc-additional-properties>
      <working-dir>$ProjectFileDir$</working-dir>
    </data-source>
  </component>
</project>)");
    write_file_making_folders(project_file.parent_path() / "dataSources.local.xml",
                              R"(<?xml version="1.0" encoding="UTF-8"?>
<project version="4">
  <component name="dataSourceStorageLocal" created-in="DB-233.11799.300">
    <data-source name="Orders" uuid="dg-kube">
      <database-info product="PostgreSQL" version="15.4" jdbc-version="4.2" driver-name="PostgreSQL JDBC Driver" />
      <secret-storage>master_key</secret-storage>
      <user-name>seller</user-name>
      <schema-mapping />
    </data-source>
  </component>
</project>)");
    auto imported = import_datagrip_path(project_file, home_.path().string());
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_EQ(imported->sources.size(), 1u);
    EXPECT_TRUE(imported->sources[0].warnings.empty()) << imported->sources[0].warnings.front();
    auto workspace = workspace::first_workspace(imported->sources);
    write_projects(workspace);
    store_datagrip_secret("IntelliJ Platform DB \u2014 dg-kube", "k8s-s3cret");

    auto run = sorvel({"--import-datagrip-passwords", "datagrip:dg-kube"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(nlohmann::ordered_json::parse(run.output)[0].dump(),
              R"({"profileId":"datagrip:dg-kube","name":"Orders","databasePassword":true,"sshPassword":false,"sshPassphrase":false,"warnings":[]})");
    EXPECT_EQ(driver({"load", workspace.active_project_id, "datagrip:dg-kube", sales_config})["secrets"]["password"], "k8s-s3cret");
}

// Run before Sorvel was ever started: the projects are staged for the first start, and a
// merge-conflicted file is named with its reason.
TEST_F(DataGripModes, ProjectsModeBeforeTheFirstStartStagesAndNamesUnusableFiles) {
    write_file_making_folders(
        home_ / ".config/JetBrains/DataGrip2024.1/options/recentProjects.xml",
        R"(<application><component name="RecentProjectsManager"><option name="additionalInfo"><map>
             <entry key="$USER_HOME$/work/Sales"/><entry key="$USER_HOME$/work/Merged"/></map></option></component></application>)");
    write_file_making_folders(home_ / "work/Sales/.idea/dataSources.xml",
                              "<project>" + data_source("dg-first", "First", "sales.example") + "</project>");
    const auto merged_file = home_ / "work/Merged/.idea/dataSources.xml";
    write_file_making_folders(merged_file, "<project>\n<<<<<<< HEAD\n" + data_source("dg-m", "M", "a.example") +
                                               "\n=======\n" + data_source("dg-m", "M", "b.example") +
                                               "\n>>>>>>> main\n</project>");
    ASSERT_FALSE(fs::exists(data_ / "projects.json"));

    auto run = sorvel({"--import-datagrip-projects"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const auto report = json::parse(run.output);
    ASSERT_EQ(report["projects"].size(), 1u) << run.output;
    EXPECT_EQ(report["projects"][0]["name"], "Sales");
    EXPECT_EQ(report["warnings"],
              json::array({"The DataGrip file " + merged_file.string() +
                           " was not imported: DataGrip XML holds unresolved merge-conflict markers at line 2. Resolve the conflict in the file, then import it again."}));
    EXPECT_FALSE(fs::exists(data_ / "projects.json"));

    // Only the conflicted file: nothing to stage, and the file is still named.
    fs::remove_all(home_ / "work/Sales");
    auto nothing = sorvel({"--import-datagrip-projects"});
    ASSERT_EQ(nothing.exit_status, 0) << nothing.output;
    EXPECT_EQ(json::parse(nothing.output)["warnings"][1], report["warnings"][0]);

    StartupImportError status;
    ASSERT_TRUE(run_startup_tasks(status, data_ / "projects.json", data_ / "connections.json"));
    EXPECT_FALSE(*take_startup_import_error(status));
    auto started = workspace::read_workspace_file(data_ / "projects.json");
    ASSERT_TRUE(started) << started.error();
    std::set<std::string> names;
    for (const auto& project : started->projects) names.insert(project.name);
    EXPECT_EQ(names, (std::set<std::string>{"Default", "Sales"}));
}

TEST_F(DataGripModes, ProjectsModeStagesWithoutPasswordsAndTheNextStartMerges) {
    write_file_making_folders(
        home_ / ".config/JetBrains/DataGrip2024.1/options/recentProjects.xml",
        R"(<application><component name="RecentProjectsManager"><option name="additionalInfo"><map>
             <entry key="$USER_HOME$/work/Sales"/><entry key="$USER_HOME$/other/Sales"/></map></option></component></application>)");
    write_file_making_folders(
        home_ / "work/Sales/.idea/dataSources.xml",
        "<project>" + data_source("dg-clear", "Clear", "sales.example", "<password>hunter2</password>") + "</project>");
    write_file_making_folders(home_ / "other/Sales/.idea/dataSources.xml",
                              "<project>" + data_source("dg-other", "Other", "other.example") + "</project>");
    auto workspace = workspace::first_workspace({});
    workspace.projects[0].name = "Sales";
    write_projects(workspace);

    auto run = sorvel({"--import-datagrip-projects"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const auto report = json::parse(run.output);
    ASSERT_EQ(report["projects"].size(), 2u) << run.output;
    std::set<std::string> names;
    std::string clear_project;
    for (const auto& project : report["projects"]) {
        names.insert(project["name"]);
        EXPECT_EQ(project["sources"], 1);
        if (project["credentials"][0]["profileId"] == "datagrip:dg-clear") clear_project = project["projectId"];
    }
    EXPECT_EQ(names, (std::set<std::string>{"Sales (DataGrip)", "Sales (DataGrip 2)"}));
    const auto pending = read_file(data_ / "datagrip-imports.json");
    EXPECT_EQ(pending.find("hunter2"), std::string::npos);
    EXPECT_EQ(driver({"load", clear_project, "datagrip:dg-clear", sales_config})["secrets"]["password"], "hunter2");

    // A second run reports the same projects and does not grow the pending file.
    auto again = sorvel({"--import-datagrip-projects"});
    ASSERT_EQ(again.exit_status, 0) << again.output;
    EXPECT_EQ(json::parse(again.output)["projects"].size(), 2u);
    EXPECT_EQ(read_file(data_ / "datagrip-imports.json"), pending);

    StartupImportError status;
    ASSERT_TRUE(run_startup_tasks(status, data_ / "projects.json", data_ / "connections.json"));
    EXPECT_FALSE(*take_startup_import_error(status));
    auto merged = workspace::read_workspace_file(data_ / "projects.json");
    ASSERT_TRUE(merged) << merged.error();
    ASSERT_EQ(merged->projects.size(), 3u);
    EXPECT_EQ(merged->projects[0].name, "Sales");
    EXPECT_EQ(read_file(data_ / "projects.json").find("hunter2"), std::string::npos);
    EXPECT_FALSE(fs::exists(data_ / "datagrip-imports.json"));

    // Nothing more to stage once merged.
    auto none = sorvel({"--import-datagrip-projects"});
    EXPECT_EQ(json::parse(none.output)["warnings"], json::array({"No additional PostgreSQL DataGrip projects were found."}));
}

TEST_F(DataGripModes, AProjectsRunRacingTheStartupHookLosesNothing) {
    write_file_making_folders(
        home_ / ".config/JetBrains/DataGrip2024.1/options/recentProjects.xml",
        R"(<application><map><entry key="$USER_HOME$/p0"/><entry key="$USER_HOME$/p1"/><entry key="$USER_HOME$/p2"/>
             <entry key="$USER_HOME$/p3"/><entry key="$USER_HOME$/p4"/><entry key="$USER_HOME$/p5"/></map></application>)");
    write_projects(workspace::first_workspace({}));
    for (int round = 0; round < 6; ++round) {
        const auto name = "p" + std::to_string(round);
        write_file_making_folders(home_ / name / ".idea/dataSources.xml",
                                  "<project>" + data_source("dg-" + name, name, name + ".example") + "</project>");
        StartupImportError status;
        std::thread hook([&] {
            for (int k = 0; k < 20; ++k) (void)run_startup_tasks(status, data_ / "projects.json", data_ / "connections.json");
        });
        auto run = sorvel({"--import-datagrip-projects"});
        hook.join();
        EXPECT_EQ(run.exit_status, 0) << run.output;
    }
    StartupImportError status;
    ASSERT_TRUE(run_startup_tasks(status, data_ / "projects.json", data_ / "connections.json"));
    auto merged = workspace::read_workspace_file(data_ / "projects.json");
    ASSERT_TRUE(merged) << merged.error();
    std::set<std::string> names;
    for (const auto& project : merged->projects) names.insert(project.name);
    EXPECT_EQ(names, (std::set<std::string>{"Default", "p0", "p1", "p2", "p3", "p4", "p5"}));
}

// Opens of one file seen through inotify, from the moment of the watch.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    int opens() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(buffer + at)->len) ++count;
        }
        return count;
    }
    bool watching() const { return fd_ >= 0; }

private:
    int fd_;
};

TEST(StartupHook, ReadsTheWorkspaceOnlyWhenAnImportIsPending) {
    testing::TempDir data;
    const auto projects = data / "projects.json";
    auto workspace = workspace::first_workspace({});
    // A large workspace: a long text in its one tab.
    ASSERT_FALSE(workspace.projects[0].tabs.empty());
    workspace.projects[0].tabs[0].sql = std::string(1'000'000, 'x');
    ASSERT_TRUE(workspace::write_workspace_file(projects, workspace));
    StartupImportError status;

    {
        OpenWatch watch(projects);
        ASSERT_TRUE(watch.watching());
        ASSERT_TRUE(run_startup_tasks(status, projects, data / "connections.json"));
        EXPECT_EQ(watch.opens(), 0);
        EXPECT_FALSE(*take_startup_import_error(status));
    }

    auto staged = workspace::first_workspace({});
    staged.projects[0].id = "datagrip:staged";
    staged.projects[0].name = "Staged";
    staged.active_project_id = staged.projects[0].id;
    auto written = workspace::write_workspace_file(data / pending_file_name, staged);
    ASSERT_TRUE(written) << written.error();
    {
        OpenWatch watch(projects);
        ASSERT_TRUE(run_startup_tasks(status, projects, data / "connections.json"));
        EXPECT_GT(watch.opens(), 0);
        EXPECT_FALSE(*take_startup_import_error(status));
    }
    auto merged = workspace::read_workspace_file(projects);
    ASSERT_TRUE(merged) << merged.error();
    ASSERT_EQ(merged->projects.size(), 2u);
    EXPECT_EQ(merged->projects[1].name, "Staged");
    EXPECT_EQ(merged->projects[0].tabs[0].sql, workspace.projects[0].tabs[0].sql);
    EXPECT_FALSE(fs::exists(data / pending_file_name));
}

}  // namespace
}  // namespace sorvel::datagrip
