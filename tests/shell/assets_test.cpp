/*
 * Checks the web files built into the program and how a requested path finds one. The list from
 * embedded_files is held against its naming rule and then used to look up each file through
 * serve_embedded, which answers unknown paths with the page.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/config.hpp"
#include "shell/assets.hpp"
#include "shell/embedded_files.hpp"

namespace sorvel::shell {
namespace {

TEST(EmbeddedFiles, KeysBeginWithASlashAndAssetsCarryAHash) {
    const auto files = embedded_files();
    ASSERT_FALSE(files.empty());
    // In "/assets/index-abcdefgh.js" the name is "index" and the hash is the eight characters
    // before the extension. An asset with another extension fails until it is added here.
    const std::regex asset(R"(^/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css|svg)$)");
    bool page = false;
    for (const auto& file : files) {
        EXPECT_TRUE(file.key.starts_with('/')) << file.key;
        if (file.key == "/index.html") page = true;
        else EXPECT_TRUE(std::regex_match(std::string(file.key), asset)) << file.key;
    }
    EXPECT_TRUE(page);
    EXPECT_FALSE(embedded_script_hashes().empty());
}

TEST(EmbeddedFiles, ThePageCarriesThePolicyOfTheConfigurationAndNoInlineScript) {
    const auto page = serve_embedded("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->is_page);
    EXPECT_EQ(page->content_type, "text/html");
    // The page must contain the configured policy word for word, so changing only one of the two
    // fails here.
    const auto policy = app::generate_app_context().content_security_policy;
    EXPECT_NE(page->body.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\""),
              std::string::npos);
    // Matches only a script tag without attributes; one that loads a file by src is allowed.
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Sorvel</title>"), std::string::npos);
}

// A missing script also gets the page, not an empty result, so callers must look at the returned
// key to learn what was served.
TEST(EmbeddedFiles, LookupFallsBackToThePage) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/index.html", "/index.html"}, {"index.html", "/index.html"}, {"/index", "/index.html"},
        {"/", "/index.html"},           {"/no/such/file.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto served = serve_embedded(c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
    }
    for (const auto& file : embedded_files()) {
        const auto served = serve_embedded(file.key);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, file.key);
        EXPECT_EQ(served->body.size(), file.size);
        // Only names ending in .html count as a page.
        EXPECT_EQ(served->is_page, file.key.ends_with(".html"));
    }
}

TEST(EmbeddedFiles, ContentTypesFollowTheExtension) {
    EXPECT_EQ(content_type_for("/a.html"), "text/html");
    EXPECT_EQ(content_type_for("/assets/index-abcdefgh.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/assets/index-abcdefgh.css"), "text/css");
    EXPECT_EQ(content_type_for("/assets/sorvel-mark-abcdefgh.svg"), "image/svg+xml");
}

}  // namespace
}  // namespace sorvel::shell
