// DataGrip's JDBC URLs are parsed as the URL Standard parses them: every
// fixture is checked against Node's URL class on the same text.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "datagrip/data_sources.hpp"
#include "datagrip/url.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::datagrip {
namespace {

using nlohmann::json;

// Holds the JDBC URL code to two standards: Node's answers for a file of fixtures, and fixed
// tables of targets and refusals. For the first, rewrite_jdbc_url turns each fixture into plain
// URL text, one Node process parses the whole list, and its JSON answers come back in the same
// order, so one index pairs a text, Node's parts and the result of parse_postgresql_url. A text
// that makes Node's constructor throw becomes ok false and must be refused here too. The tables
// call resolve_jdbc_url directly and need no Node.
constexpr const char* node_script = R"(
const texts = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const out = texts.map((text) => {
  try {
    const u = new URL(text);
    return { ok: true, username: u.username, password: u.password, host: u.hostname, port: u.port,
             pathname: u.pathname, search: u.search, params: [...u.searchParams] };
  } catch { return { ok: false }; }
});
process.stdout.write(JSON.stringify(out));
)";

// The URLs travel in a file, not on the command line, so quotes and ampersands in them never reach
// the shell. A failed popen gives a null value, which the caller's is_array check turns into a
// test failure.
json run_node(const std::vector<std::string>& texts) {
    testing::TempDir dir;
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // Node starts.
    std::ofstream(dir / "script.js") << node_script;
    std::ofstream(dir / "texts.json") << json(texts).dump();
    const std::string command = "node " + (dir / "script.js").string() + " " + (dir / "texts.json").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return json();
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    // With exceptions off, output that is not JSON gives a discarded value, and is_array is false
    // for it as well.
    return json::parse(output, nullptr, false);
}

TEST(JdbcUrl, EveryFixtureParsesAsNodesUrlDoes) {
    std::ifstream file(SORVEL_JDBC_URL_FIXTURES);
    const auto fixtures = json::parse(file).get<std::vector<std::string>>();
    std::vector<std::string> texts;
    for (const auto& jdbc : fixtures) texts.push_back(rewrite_jdbc_url(jdbc).text);
    const auto node = run_node(texts);
    ASSERT_TRUE(node.is_array() && node.size() == texts.size()) << "node did not answer";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(fixtures[i] + " as " + texts[i]);
        const auto& expected = node[i];
        const auto ours = parse_postgresql_url(texts[i]);
        ASSERT_EQ(ours.has_value(), expected["ok"].get<bool>());
        if (!ours) continue;
        EXPECT_EQ(ours->username, expected["username"]);
        EXPECT_EQ(ours->password, expected["password"]);
        EXPECT_EQ(ours->host, expected["host"]);
        // Node reports the port as text, empty when the URL names none.
        EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", expected["port"]);
        EXPECT_EQ(ours->pathname, expected["pathname"]);
        // Node's search is empty both for no query and for a bare question mark; otherwise it
        // includes the question mark, which our query leaves out.
        EXPECT_EQ(ours->query && !ours->query->empty() ? "?" + *ours->query : "", expected["search"]);
        const auto params = ours->query ? parse_form_urlencoded(*ours->query) : decltype(parse_form_urlencoded("")){};
        // It must start as an array: a null value would not equal Node's [] when there are no
        // parameters.
        json ours_params = json::array();
        for (const auto& [name, value] : params) ours_params.push_back({name, value});
        EXPECT_EQ(ours_params, expected["params"]);
    }
}

TEST(JdbcUrl, TargetsOfTheShortFormsAndSeveralHosts) {
    // Parts left out fall back to localhost and 5432, the first of several hosts wins, and %41pp/x
    // decodes to App/x.
    const struct {
        const char* url;
        const char* host;
        std::uint16_t port;
        const char* database;
        bool multiple;
    } cases[] = {
        {"jdbc:postgresql:", "localhost", 5432, "", false},
        {"jdbc:postgresql:sales", "localhost", 5432, "sales", false},
        {"jdbc:postgresql:///sales", "localhost", 5432, "sales", false},
        {"jdbc:postgresql://db1:5433,db2:5434/app", "db1", 5433, "app", true},
        {"jdbc:postgresql://[::1]:6543/app", "::1", 6543, "app", false},
        {"jdbc:postgresql://db/%41pp/x", "db", 5432, "App/x", false},
    };
    for (const auto& c : cases) {
        auto target = resolve_jdbc_url(c.url);
        ASSERT_TRUE(target) << c.url;
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->database_path, c.database);
        EXPECT_EQ(target->multiple_hosts, c.multiple);
    }
    // 70000 is above the largest port, 65535; %4 lacks its second hex digit; the byte FF cannot
    // occur in UTF-8.
    const struct {
        const char* url;
        const char* sentence;
    } failures[] = {
        {"jdbc:postgresql://:5432/sales", "Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip."},
        {"jdbc:postgresql://db:70000/app", "Unsupported PostgreSQL JDBC URL. Review the host, port, and database in DataGrip."},
        {"jdbc:postgresql://db/app%4", "Invalid percent encoding in the PostgreSQL JDBC URL."},
        {"jdbc:postgresql://db/%FF", "The PostgreSQL database name must be UTF-8."},
    };
    for (const auto& f : failures) EXPECT_EQ(resolve_jdbc_url(f.url).error(), f.sentence) << f.url;
}

}  // namespace
}  // namespace sorvel::datagrip
