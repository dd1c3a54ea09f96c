#pragma once

// The real services the test run started (see tests/test_services.cmake).

#include <map>
#include <optional>
#include <string>

namespace sorvel::testing {

// The NAME=value lines of a file, as the service scripts write them.
std::map<std::string, std::string> read_environment_file(const std::string& path);

// The variables a service's start script wrote, or nothing when it is not running.
std::optional<std::map<std::string, std::string>> service_environment(const std::string& name);

struct PostgresService {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string ca_file;     // the CA of the server's TLS certificate (localhost, 127.0.0.1)
    std::string server_log;
};

// The test cluster; fails the calling test when it is not running.
std::optional<PostgresService> postgres_service();

}  // namespace sorvel::testing
