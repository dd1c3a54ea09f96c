#pragma once

// Runs a text of SQL statements through the simple-query protocol and turns
// the answer into display results within the display budget; rows stream in
// one at a time.

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "grid/results.hpp"

namespace sorvel::database {

struct DisplayRun {
    grid::QueryResult result;
    std::vector<std::string> command_tags;  // every statement's tag, in order
};

// The failure is the first failing statement's error; results before it are discarded.
asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows(postgres::SharedConnection sql, std::string text);

}  // namespace sorvel::database
