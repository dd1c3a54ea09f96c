/*
 * Reads how a run left the transaction from its command tags, and looks into the split statements
 * only where a ROLLBACK tag is ambiguous or where a COMMIT may have been answered by one.
 */
#include "sql_text/transaction_text.hpp"

namespace sorvel::sql_text {
namespace {

constexpr std::string_view rollback_tag = "ROLLBACK";

// ROLLBACK [WORK | TRANSACTION] TO ...: back to a savepoint, the transaction goes on.
bool is_rollback_to(const Tokens& head) {
    if (head.empty() || head.front() != "ROLLBACK") return false;
    std::size_t next = 1;
    // `ROLLBACK WORK TO a` moves next from 1 to 2 and finds TO; a bare `ROLLBACK WORK` leaves next
    // at the head's end, which means a full rollback.
    if (next < head.size() && (head[next] == "WORK" || head[next] == "TRANSACTION")) ++next;
    return next < head.size() && head[next] == "TO";
}

}  // namespace

TransactionEnd transaction_end_in(const ScannedText& scanned, std::span<const std::string> command_tags) {
    const bool matched = scanned.statements && scanned.statements->size() == command_tags.size();
    bool possible = false;
    for (std::size_t i = 0; i < command_tags.size(); ++i) {
        const auto& tag = command_tags[i];
        if (tag == "COMMIT" || tag == "PREPARE TRANSACTION") return TransactionEnd::certain;
        if (tag != rollback_tag) continue;
        // With one tag but two split statements the index proves nothing, so the answer stays open
        // and the loop goes on: a later COMMIT can still make it certain.
        if (!matched) {
            possible = true;
        } else if (!is_rollback_to((*scanned.statements)[i].head)) {
            return TransactionEnd::certain;
        }
    }
    return possible ? TransactionEnd::possible : TransactionEnd::none;
}

bool commit_answered_by_rollback(const ScannedText& scanned, bool failed_before,
                                 std::span<const std::string> command_tags) {
    // Only the first tag and first statement are compared, so the two counts need not agree here.
    if (!failed_before || command_tags.empty() || command_tags.front() != rollback_tag) return false;
    if (!scanned.statements || scanned.statements->empty()) return false;
    const auto& head = scanned.statements->front().head;
    return head.front() == "COMMIT" || head.front() == "END";
}

}  // namespace sorvel::sql_text
