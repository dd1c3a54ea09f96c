#include "support/services.hpp"

#include <cstdlib>
#include <fstream>

namespace sorvel::testing {

std::optional<std::map<std::string, std::string>> service_environment(const std::string& name) {
    const char* root = std::getenv("SORVEL_TEST_SERVICES");
    if (!root) return std::nullopt;
    std::ifstream in(std::string(root) + "/" + name + "/" + name + ".env");
    if (!in) return std::nullopt;
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::optional<PostgresService> postgres_service() {
    auto values = service_environment("postgres");
    if (!values) return std::nullopt;
    return PostgresService{(*values)["SORVEL_TEST_PG_HOST"], (*values)["SORVEL_TEST_PG_PORT"],
                           (*values)["SORVEL_TEST_PG_USER"], (*values)["SORVEL_TEST_PG_PASSWORD"],
                           (*values)["SORVEL_TEST_PG_DATABASE"], (*values)["SORVEL_TEST_PG_CA"],
                           (*values)["SORVEL_TEST_PG_LOG"]};
}

}  // namespace sorvel::testing
