#include "sql_text/transaction_text.hpp"

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

bool ends_transaction(const Tokens& s) {
    const auto& first = s.front();
    if (first == "COMMIT" || first == "END" || first == "ABORT") return true;
    if (first != "ROLLBACK") return false;
    std::size_t next = 1;
    if (next < s.size() && (s[next] == "WORK" || s[next] == "TRANSACTION")) ++next;
    return next >= s.size() || s[next] != "TO";
}

}  // namespace

bool contains_transaction_end(const ScannedText& scanned) {
    if (!scanned.tokens) return false;
    for (const auto& statement : split_statements(*scanned.tokens)) {
        if (ends_transaction(statement)) return true;
    }
    return false;
}

bool commit_answered_by_rollback(const ScannedText& scanned, std::span<const std::size_t> rollback_completions) {
    if (rollback_completions.empty()) return false;
    if (!scanned.tokens) return true;
    const auto statements = split_statements(*scanned.tokens);
    for (std::size_t ordinal : rollback_completions) {
        if (ordinal >= statements.size()) continue;
        const auto& first = statements[ordinal].front();
        if (first == "COMMIT" || first == "END") return true;
    }
    return false;
}

}  // namespace sorvel::sql_text
