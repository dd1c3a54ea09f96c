#pragma once

// Writing one batch of grid row changes to its table inside the savepoint
// sorvel_grid_submit: each statement must touch exactly one row matched by
// all of its loaded values, the rows are read again, and the changes stay
// uncommitted in the console's transaction.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"
#include "grid/results.hpp"
#include "model/recovered_edits.hpp"

namespace sorvel::database {

inline constexpr std::string_view failed_transaction_sentence =
    "The transaction has failed. Roll it back before submitting grid changes.";
inline constexpr std::string_view row_changed_sentence =
    "This row changed or was deleted since it was loaded. No changes from this submission were applied; refresh the "
    "result and try again.";
inline constexpr std::string_view automatic_rollback_failed_sentence =
    "The grid submission failed and PostgreSQL could not roll back the automatic transaction. Roll back the "
    "transaction before continuing.";
inline constexpr std::string_view savepoint_restore_failed_sentence =
    "The grid submission failed and PostgreSQL could not restore its savepoint. Roll back the transaction before "
    "continuing.";

asio::awaitable<std::expected<grid::QueryResult, AppError>> submit_grid_changes(
    ConsoleSession console, std::string token, std::vector<model::GridChange> changes);

}  // namespace sorvel::database
