/*
 * Checks how a diagnostic report is collected, turned into JSON and saved. The first two tests
 * vary the collector's inputs and compare single fields or the exact JSON. The last one carries a
 * report through to a file, then makes a write fail and checks that the earlier file survives. It
 * lowers the process-wide file-size limit for that one call, so the limit has to be restored
 * before anything else writes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "diagnostics/report.hpp"
#include "update_fixture.hpp"

namespace sorvel::diagnostics {
namespace {

namespace fs = std::filesystem;

const std::string identity = testing::build_identity("1.0.0");

TEST(Diagnostics, ReportsTheBuildIdentityOnlyWhenItHoldsUp) {
    testing::TempDir resources;
    const auto file = resources / "Sorvel-build.json";
    // Spaces after a JSON value are legal, so the padding changes the length and nothing else. It
    // fills the text to exactly 4,096 bytes, the longest one accepted, and one more space tips it
    // over.
    auto padded = identity + std::string(4096 - identity.size(), ' ');
    const struct {
        const char* name;
        std::optional<std::string> text;
        bool reported;
    } cases[] = {
        {"no file", std::nullopt, false},
        {"valid", identity, true},
        {"exactly 4,096 bytes", padded, true},
        {"4,097 bytes", padded + " ", false},
        {"other version", testing::build_identity("1.0.1"), false},
        {"malformed", "{", false},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.text) testing::write_file(file, *c.text);
        const auto report = collect_diagnostics(resources.path(), std::nullopt, {}, std::nullopt);
        // The three identity fields stand or fall together, while the app version is given even
        // when the identity is missing or refused.
        EXPECT_EQ(report.revision.has_value(), c.reported) << c.name;
        EXPECT_EQ(report.source_hash.has_value(), c.reported) << c.name;
        EXPECT_EQ(report.modified_build.has_value(), c.reported) << c.name;
        EXPECT_EQ(report.app_version, "1.0.0");
    }
}

TEST(Diagnostics, ReadsTheSystemVersionAndTheAssistantFacts) {
    const struct {
        const char* os_release;
        std::optional<std::string> version;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "12"},
        {"VERSION_ID=15.3.1\n", "15.3.1"},
        {"VERSION_ID=\"14..5\"\n", std::nullopt},
        {"VERSION_ID=\"14.5-beta\"\n", std::nullopt},
        {"VERSION_ID=\"\"\n", std::nullopt},
        {"NAME=Debian\n", std::nullopt},
    };
    // Quotes around the value are optional. The empty part in "14..5" and the suffix in
    // "14.5-beta" make the whole value count as absent; it is not trimmed to a usable part.
    for (const auto& c : cases) EXPECT_EQ(system_version(c.os_release), c.version) << c.os_release;

    // Every catalogue model is listed, in catalogue order, with its state when the status could be read.
    testing::TempDir resources;
    const std::vector<CatalogueModel> catalogue{{"m", 500}, {"n", 700}};
    const auto unavailable = collect_diagnostics(resources.path(), "VERSION_ID=12\n", catalogue, std::nullopt);
    EXPECT_FALSE(unavailable.local_ai_available);
    EXPECT_FALSE(unavailable.local_ai_busy);
    EXPECT_FALSE(unavailable.memory_gb);
    const auto none = model::write_json_value(unavailable.models).dump();
    EXPECT_EQ(none, R"([{"id":"m","ready":false,"present":false,"downloadedBytes":0,"totalBytes":500},)"
                    R"({"id":"n","ready":false,"present":false,"downloadedBytes":0,"totalBytes":700}])");
    // A model outside the catalogue comes ahead of "m" in the facts, so states have to be matched
    // by id and not by position. The 900 bytes stated for "m" are cut to its catalogue size, 500.
    const auto busy = collect_diagnostics(resources.path(), std::nullopt, {catalogue[0]},
                                          AssistantFacts{true, 16, {{"other", true, true, 1, 1}, {"m", true, true, 900, 500}}});
    EXPECT_TRUE(busy.local_ai_available);
    EXPECT_TRUE(busy.local_ai_busy);
    EXPECT_EQ(busy.memory_gb, 16u);
    ASSERT_EQ(busy.models.size(), 1u);
    EXPECT_EQ(busy.models[0].downloaded_bytes, 500u) << "at most the catalogue size";
    const auto unknown_memory = collect_diagnostics(resources.path(), std::nullopt, {}, AssistantFacts{false, 0, {}});
    EXPECT_TRUE(unknown_memory.local_ai_available);
    EXPECT_FALSE(unknown_memory.memory_gb);
    const auto json = model::write_json_value(busy).dump();
    EXPECT_EQ(json,
              R"({"format":"sorvel-diagnostics","version":1,"appVersion":"1.0.0","revision":null,"sourceHash":null,)"
              R"("modifiedBuild":null,"buildMode":"release","credentialStorage":"signed-helper","operatingSystem":"linux",)"
              R"("operatingSystemVersion":null,"architecture":"x86_64","memoryGb":16,"localAiAvailable":true,)"
              R"("localAiBusy":true,"models":[{"id":"m","ready":true,"present":true,"downloadedBytes":500,"totalBytes":500}]})");
}

TEST(Diagnostics, SavesPrettyJsonAtomically) {
    testing::TempDir folder;
    testing::write_file(folder / "resources-identity", identity);
    const auto report = collect_diagnostics(folder.path(), "VERSION_ID=12\n", {}, std::nullopt);
    const auto destination = folder / "Sorvel-diagnostics.json";
    testing::write_file(destination, "old report");
    ASSERT_TRUE(write_diagnostics_report(destination, report));
    const auto text = testing::read_file(destination);
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_NE(text.find("\n  \"format\": \"sorvel-diagnostics\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"models\": []"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::ordered_json::parse(text), model::write_json_value(report));
    // Nothing of the machine's paths or the user's data is in it.
    EXPECT_EQ(text.find(folder.path().string()), std::string::npos);

    // A write that fails (the file-size limit) leaves the old report and no temporary file.
    testing::write_file(destination, "old report");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored above because its default action would end the process; now a write past
    // the limit returns an error instead. Only the soft limit drops to 16 bytes. The hard limit
    // stays, so the soft one can be raised again without privileges.
    rlimit tiny = saved;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto failed = write_diagnostics_report(destination, report);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is already restored here, because a failed ASSERT leaves the test at once and
    // would otherwise keep the limit for later tests.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The diagnostic report could not be written.");
    EXPECT_EQ(testing::read_file(destination), "old report");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "only the report and the identity file";

    // "/" names no file and is refused as a destination; a path in a missing folder passes that
    // test and fails when the file is created.
    EXPECT_EQ(write_diagnostics_report("/", report).error(), "Choose a report destination.");
    EXPECT_EQ(write_diagnostics_report(folder / "missing/report.json", report).error(),
              "The diagnostic report could not be created.");
}

}  // namespace
}  // namespace sorvel::diagnostics
