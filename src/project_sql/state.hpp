#pragma once

// The state objects of the SQL file commands.

#include "common/guarded.hpp"
#include "platform/authorized_paths.hpp"

namespace sorvel::project_sql {

// Serialises every read and write of the SQL-folder file; guards no data.
struct ProjectSqlFolders {
    Guarded<bool> lock;
};

// SQL files and destinations the user chose in a native dialog during this run.
struct AuthorizedSqlPaths : platform::AuthorizedPaths {};

}  // namespace sorvel::project_sql
