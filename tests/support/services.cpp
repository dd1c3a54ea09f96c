/*
 * Finds the running test services through the environment files their start scripts leave under
 * the SORVEL_TEST_SERVICES folder, and turns the PostgreSQL one into a struct.
 */
#include "support/services.hpp"

#include <cstdlib>
#include <fstream>

namespace sorvel::testing {

std::map<std::string, std::string> read_environment_file(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // Splits at the first equals sign, so "A=b=c" gives "b=c" for A. Lines without one are
        // skipped, and a repeated name keeps its last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::optional<std::map<std::string, std::string>> service_environment(const std::string& name) {
    const char* root = std::getenv("SORVEL_TEST_SERVICES");
    if (!root) return std::nullopt;
    const std::string path = std::string(root) + "/" + name + "/" + name + ".env";
    // A readable file is what counts as a running service.
    if (!std::ifstream(path)) return std::nullopt;
    return read_environment_file(path);
}

std::optional<PostgresService> postgres_service() {
    auto values = service_environment("postgres");
    if (!values) return std::nullopt;
    // A variable absent from the file becomes an empty string here, not an error.
    return PostgresService{(*values)["SORVEL_TEST_PG_HOST"], (*values)["SORVEL_TEST_PG_PORT"],
                           (*values)["SORVEL_TEST_PG_USER"], (*values)["SORVEL_TEST_PG_PASSWORD"],
                           (*values)["SORVEL_TEST_PG_DATABASE"], (*values)["SORVEL_TEST_PG_CA"],
                           (*values)["SORVEL_TEST_PG_LOG"]};
}

}  // namespace sorvel::testing
