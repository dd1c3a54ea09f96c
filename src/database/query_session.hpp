#pragma once

// What one run copies out of its console: the connection pair and the
// data source's read-only flag, and the way back to the console's retained
// results under the console's lock.

#include <expected>
#include <functional>

#include "database/app_error.hpp"
#include "database/connection.hpp"
#include "database/retained_results.hpp"

namespace sorvel::database {

struct QuerySession {
    SharedConnection sql;      // runs the user's statements
    SharedConnection control;  // state reads and cancels while the SQL session is busy
    bool read_only = false;
};

// Runs a short change of the console's retained results under its lock;
// fails with the lock's sentence when the lock was abandoned.
using WithResults = std::function<std::expected<void, AppError>(const std::function<void(RetainedResults&)>&)>;

inline constexpr std::chrono::seconds control_statement_limit{15};

}  // namespace sorvel::database
