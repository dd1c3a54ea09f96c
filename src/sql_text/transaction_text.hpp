#pragma once

// What the server's answers to a run of SQL say about the session's
// transaction. The command tags decide; the statement split only tells a
// ROLLBACK TO apart from a ROLLBACK, which the server answers alike.

#include <span>
#include <string>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

enum class TransactionEnd {
    none,      // no answer ended a transaction
    possible,  // a ROLLBACK answered a statement the split cannot name
    certain,   // a COMMIT, PREPARE TRANSACTION or ROLLBACK (not ROLLBACK TO) answered
};

// From the command tags of a run that succeeded, one per statement in order.
// A tag is matched to its statement only when the split counts as many
// statements as the server answered.
TransactionEnd transaction_end_in(const ScannedText& scanned, std::span<const std::string> command_tags);

// True when the first statement was a COMMIT or END that the server answered
// ROLLBACK in a transaction that had failed before the run: nothing was
// committed. No later statement can be: in a failed transaction every other
// statement fails, and a failure ends the run.
bool commit_answered_by_rollback(const ScannedText& scanned, bool failed_before,
                                 std::span<const std::string> command_tags);

}  // namespace sorvel::sql_text
