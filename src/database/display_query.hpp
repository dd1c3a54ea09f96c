#pragma once

// Runs a text of SQL statements through the simple-query protocol and turns
// the answer into display results within the display budget; rows stream in
// one at a time.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "grid/results.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::database {

struct DisplayRun {
    grid::QueryResult result;
    std::vector<std::string> command_tags;  // every statement's tag, in order
    // The session's search path right after the text, when asked for; none when that read failed.
    std::optional<std::string> search_path;
};

// The failure is the first failing statement's error; results before it are discarded.
asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows(postgres::SharedConnection sql, std::string text);

// The statements of `text` one by one, each in an extended-protocol message of
// its own (the server refuses a message holding two commands, so a wrong
// split cannot carry a second statement along), after the `preamble`
// statements, whose answers are not shown; one round trip. The failure is the
// first failing statement's, its position counted in the whole text. With
// `with_search_path` the session's search path is read last, in the same trip.
asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows_each(
    postgres::SharedConnection sql, std::string_view text, std::span<const sql_text::StatementSpan> statements,
    std::vector<std::string> preamble, bool with_search_path);

// The same for a text of exactly one statement, with the session's search path read in the same round trip: the
// statement goes alone in its own sync, so it ends (or commits) exactly as if sent on its own before the read.
asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows_and_search_path(postgres::SharedConnection sql,
                                                                                        std::string statement);

}  // namespace sorvel::database
