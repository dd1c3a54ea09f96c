#pragma once

// What a text of SQL does to the session's transaction, from its tokens.

#include <cstddef>
#include <span>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

// True when some statement ends the transaction (COMMIT, END, ABORT, a
// ROLLBACK that is not ROLLBACK TO). Unscannable text: false.
bool contains_transaction_end(const ScannedText& scanned);

// True when one of the statements at the given ordinal numbers is a COMMIT
// or END: those completions answered ROLLBACK, so the transaction had
// failed and nothing was committed. Unscannable text: true when any
// ordinal is given, because a ROLLBACK tag cannot then be attributed.
bool commit_answered_by_rollback(const ScannedText& scanned, std::span<const std::size_t> rollback_completions);

}  // namespace sorvel::sql_text
