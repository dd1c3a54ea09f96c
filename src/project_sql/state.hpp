#pragma once

#include <set>
#include <string>

#include "common/guarded.hpp"

namespace sorvel::project_sql {

// Serialises every read and write of the SQL-folder file.
struct ProjectSqlFolders {
    Guarded<bool> lock;
};

// SQL files the user chose in a native dialog during this run.
struct AuthorizedSqlPaths {
    Guarded<std::set<std::string>> paths;
};

}  // namespace sorvel::project_sql
