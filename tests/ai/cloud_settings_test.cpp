#include <sys/stat.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ai/cloud/cloud_settings.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

CloudConfig enabled_config(std::string base_url = "https://ai.example.com/v1") {
    CloudConfig config;
    config.enabled = true;
    config.base_url = std::move(base_url);
    config.model = "gpt-test";
    config.approved_for_sql_schema = true;
    return config;
}

TEST(ChatCompletionsUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        std::string base;
        std::string endpoint;  // empty: refused
        const char* refusal;
    };
    const Case cases[] = {
        {"https://ai.example.com/v1", "https://ai.example.com/v1/chat/completions", nullptr},
        {"https://ai.example.com/v1/", "https://ai.example.com/v1/chat/completions", nullptr},
        {"https://ai.example.com/v1//", "https://ai.example.com/v1/chat/completions", nullptr},
        {"https://ai.example.com", "https://ai.example.com/chat/completions", nullptr},
        {"http://127.0.0.5:11434/v1", "http://127.0.0.5:11434/v1/chat/completions", nullptr},
        {"http://[::1]:8080/v1", "http://[::1]:8080/v1/chat/completions", nullptr},
        {"http://localhost/v1", "http://localhost/v1/chat/completions", nullptr},
        {"http://LOCALHOST:1/v1", "http://LOCALHOST:1/v1/chat/completions", nullptr},
        {"http://192.168.1.2/v1", "", unsafe_base_url},
        {"http://127.0.0.1.example.com/v1", "", unsafe_base_url},
        {"http://10.127.0.1/v1", "", unsafe_base_url},
        {"https://user@ai.example.com/v1", "", unsafe_base_url},
        {"https://user:secret@ai.example.com/v1", "", unsafe_base_url},
        {"https://ai.example.com/v1?key=1", "", unsafe_base_url},
        {"https://ai.example.com/v1#part", "", unsafe_base_url},
        {"ftp://ai.example.com/v1", "", unsafe_base_url},
        {"ai.example.com/v1", "", invalid_base_url},
        {"https://ai.example.com/v1\t", "", invalid_base_url},
        {"https://ai.example.com/" + std::string(2049 - 23, 'a'), "", invalid_base_url},
    };
    for (const auto& c : cases) {
        auto endpoint = chat_completions_url(c.base);
        if (c.refusal) {
            ASSERT_FALSE(endpoint) << c.base;
            EXPECT_EQ(endpoint.error(), c.refusal) << c.base;
        } else {
            ASSERT_TRUE(endpoint) << c.base << ": " << endpoint.error();
            // Host case is the parser's; compare the rest exactly.
            EXPECT_EQ(url_host(*endpoint), url_host(c.endpoint)) << c.base;
            EXPECT_TRUE(endpoint->ends_with(c.endpoint.substr(c.endpoint.find('/', 8)))) << *endpoint;
        }
    }
}

TEST(CloudConfigValidation, ChecksInOrder) {
    struct Case {
        CloudConfig config;
        const char* refusal;  // null: accepted
    };
    auto with = [](auto change) {
        CloudConfig config = enabled_config();
        change(config);
        return config;
    };
    const Case cases[] = {
        {with([](CloudConfig& c) { c.model = std::string(256, 'm'); }), nullptr},
        {with([](CloudConfig& c) { c.model = std::string(257, 'm'); }), invalid_model_id},
        {with([](CloudConfig& c) {
             c.model.clear();
             for (int i = 0; i < 100; ++i) c.model += "\xE2\x82\xAC";
         }),
         invalid_model_id},
        {with([](CloudConfig& c) { c.inline_model = "a\x01"; }), invalid_model_id},
        {with([](CloudConfig& c) {
             c.approved_for_sql_schema = false;
             c.model.clear();
         }),
         enabled_without_approval},
        {with([](CloudConfig& c) { c.model = "  "; }), blank_model},
        {with([](CloudConfig& c) {
             c.enabled = false;
             c.approved_for_sql_schema = false;
             c.model.clear();
         }),
         nullptr},
        {with([](CloudConfig& c) { c.secret_source = model::EnvironmentSource{"1BAD"}; }),
         "Enter a valid 1Password op://vault/item/field reference and account, or an environment variable name."},
        {with([](CloudConfig& c) {
             c.base_url = "http://192.168.1.2/v1";
             c.model = std::string(300, 'm');
         }),
         unsafe_base_url},
    };
    for (const auto& c : cases) {
        auto valid = validate_cloud_config(c.config);
        if (c.refusal) {
            ASSERT_FALSE(valid) << c.config.model;
            EXPECT_EQ(valid.error(), c.refusal);
        } else {
            EXPECT_TRUE(valid) << valid.error();
        }
    }
}

TEST(CloudConfigFile, ReadsTheDefaultTheFileOrOneSentence) {
    TempDir dir;
    const auto path = dir / "ai-cloud.json";
    auto missing = read_cloud_config(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, default_cloud_config());
    EXPECT_FALSE(missing->enabled);
    EXPECT_EQ(missing->base_url, "https://api.openai.com/v1");

    struct Case {
        std::string text;
        const char* refusal;
    };
    const std::string base = R"({"enabled":false,"baseUrl":"https://ai.example.com/v1","model":"","inlineModel":"",)"
                             R"("approvedForSqlSchema":false)";
    const Case cases[] = {
        {base + "}", nullptr},
        {base + R"(,"secretSource":null})", nullptr},
        {base + R"(,"secretSource":{"provider":"environment","variable":"AI_KEY"}})", nullptr},
        {base + R"(,"extra":1})", settings_invalid},
        {R"({"enabled":false,"baseUrl":"https://a.example/v1","model":"","approvedForSqlSchema":false})",
         settings_invalid},
        {base + R"(,"enabled":true})", settings_invalid},
        {"not json", settings_invalid},
        {R"({"enabled":true,"baseUrl":"https://ai.example.com/v1","model":"m","inlineModel":"",)"
         R"("approvedForSqlSchema":false})",
         enabled_without_approval},
        {std::string(16385, ' '), settings_not_small_file},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        auto read = read_cloud_config(path);
        if (c.refusal) {
            ASSERT_FALSE(read) << c.text.substr(0, 80);
            EXPECT_EQ(read.error(), c.refusal) << c.text.substr(0, 80);
        } else {
            EXPECT_TRUE(read) << read.error();
        }
    }
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(read_cloud_config(path).error(), settings_not_small_file);
    std::filesystem::remove(path);
    write_file(dir / "elsewhere.json", base + "}");
    std::filesystem::create_symlink(dir / "elsewhere.json", path);
    EXPECT_EQ(read_cloud_config(path).error(), settings_not_small_file);
}

TEST(CloudSettingsSave, WritesCompactPrivateFileAndBumpsTheRevision) {
    TempDir dir;
    const auto path = dir / "data" / "ai-cloud.json";
    CloudState state;
    auto first = cloud_config_snapshot(state, path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->revision, 0u);
    EXPECT_FALSE(first->session_key_present);

    CloudConfig config = enabled_config();
    config.secret_source = model::EnvironmentSource{"AI_KEY"};
    auto saved = save_cloud_config(state, path, config, std::nullopt, 0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 1u);
    EXPECT_EQ(read_file(path),
              R"({"enabled":true,"baseUrl":"https://ai.example.com/v1","model":"gpt-test","inlineModel":"",)"
              R"("approvedForSqlSchema":true,"secretSource":{"provider":"environment","variable":"AI_KEY"}})");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "ai-cloud.json");
    }

    // Later reads come from the cache, not the file.
    std::filesystem::remove(path);
    auto cached = cloud_config_snapshot(state, path);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->config, config);
    EXPECT_EQ(cached->revision, 1u);
}

TEST(CloudSettingsSave, RefusesAStaleRevisionAndLeavesEverything) {
    TempDir dir;
    const auto path = dir / "ai-cloud.json";
    CloudState state;
    ASSERT_TRUE(save_cloud_config(state, path, enabled_config(), std::string("k1"), 0));
    const std::string before = read_file(path);

    CloudConfig other = enabled_config();
    other.model = "other";
    auto stale = save_cloud_config(state, path, other, std::string("k2"), 0);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), settings_changed_elsewhere);
    EXPECT_EQ(read_file(path), before);
    auto now = cloud_config_snapshot(state, path);
    EXPECT_EQ(now->config.model, "gpt-test");
    EXPECT_EQ(now->revision, 1u);
    EXPECT_TRUE(now->session_key_present);

    // Two windows saving from the same revision: one wins.
    std::atomic<int> successes = 0;
    std::vector<std::string> refusals;
    std::mutex mutex;
    std::vector<std::thread> windows;
    for (int i = 0; i < 2; ++i) {
        windows.emplace_back([&, i] {
            CloudConfig mine = enabled_config();
            mine.model = "window-" + std::to_string(i);
            auto result = save_cloud_config(state, path, mine, std::nullopt, 1);
            if (result) ++successes;
            else {
                std::lock_guard lock(mutex);
                refusals.push_back(result.error());
            }
        });
    }
    for (auto& window : windows) window.join();
    EXPECT_EQ(successes, 1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], settings_changed_elsewhere);
    EXPECT_EQ(cloud_config_snapshot(state, path)->revision, 2u);
}

TEST(CloudSettingsSave, KeepsTheSessionKeyOnlyWhileTheServerStays) {
    TempDir dir;
    const auto path = dir / "ai-cloud.json";
    CloudState state;
    std::uint64_t revision = 0;
    auto save = [&](CloudConfig config, std::optional<std::string> key) {
        auto saved = save_cloud_config(state, path, config, key, revision);
        EXPECT_TRUE(saved) << saved.error();
        revision = saved->revision;
        return saved->session_key_present;
    };
    EXPECT_TRUE(save(enabled_config(), "key"));
    EXPECT_TRUE(save(enabled_config(), std::nullopt));            // same server: kept
    EXPECT_FALSE(save(enabled_config(), ""));                     // empty text clears
    EXPECT_TRUE(save(enabled_config(), "key"));
    EXPECT_FALSE(save(enabled_config("https://b.example/v1"), std::nullopt));  // another server drops it
    EXPECT_TRUE(save(enabled_config("https://b.example/v1"), "key"));
    CloudConfig sourced = enabled_config("https://b.example/v1");
    sourced.secret_source = model::EnvironmentSource{"AI_KEY"};
    EXPECT_FALSE(save(sourced, "typed"));  // a named source wins over a typed key

    auto too_long = save_cloud_config(state, path, enabled_config(), std::string(16385, 'k'), revision);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), invalid_session_key);
    auto control = save_cloud_config(state, path, enabled_config(), std::string("k\n"), revision);
    EXPECT_EQ(control.error(), invalid_session_key);
}

TEST(CloudSettingsApproval, TurnsNeedEnabledAndApprovedSettings) {
    TempDir dir;
    const auto path = dir / "ai-cloud.json";
    CloudState state;
    auto refused = require_cloud_approval(state, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), cloud_not_approved);
    ASSERT_TRUE(save_cloud_config(state, path, enabled_config(), std::string("k"), 0));
    auto granted = require_cloud_approval(state, path);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->revision, 1u);
    EXPECT_EQ(granted->session_api_key, "k");

    TempDir broken;
    CloudState fresh;
    write_file(broken / "ai-cloud.json", "{}");
    EXPECT_EQ(require_cloud_approval(fresh, broken / "ai-cloud.json").error(), settings_invalid);
}

}  // namespace
}  // namespace sorvel::ai
