#pragma once

#include <map>
#include <set>
#include <string>

#include "common/guarded.hpp"

namespace sorvel::pg_tools {

// Backup files and folders the user chose in a native dialog during this run.
struct AuthorizedBackupPaths {
    Guarded<std::set<std::string>> paths;
};

// The running PostgreSQL program of each window, by window label.
struct RunningTool {
    std::string request_id;
};

struct ToolOperations {
    Guarded<std::map<std::string, RunningTool>> running;
};

}  // namespace sorvel::pg_tools
