#pragma once

// A run's short visits to its console's retained results, under the
// console's lock; never held across a database request.

#include <chrono>
#include <expected>
#include <functional>

#include "database/console_session.hpp"

namespace sorvel::database {

inline constexpr std::chrono::seconds control_statement_limit{15};

inline std::expected<void, AppError> with_console_results(const ConsoleSession& console,
                                                          const std::function<void(grid::RetainedResults&)>& change) {
    auto locked = lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    change((*locked)->results);
    return {};
}

}  // namespace sorvel::database
