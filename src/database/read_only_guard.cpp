/*
 * Decides from a statement's tokens alone whether SQL may run on a read-only data source, and
 * marks the results that come back. Classification fails closed: a text passes only as one exact
 * transaction command or as a list in which every statement begins like a read and holds no
 * writing word. No state is kept between calls.
 */
#include "database/read_only_guard.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace sorvel::database {
namespace {

using sql_text::Tokens;

constexpr std::array<std::string_view, 6> read_starts = {"WITH", "SHOW", "TABLE", "SELECT", "VALUES", "EXPLAIN"};

// Looked for at every position, not just the first, so `WITH x AS (DELETE ...) SELECT ...` and
// `EXPLAIN ANALYZE INSERT ...` are refused despite their read start. The price is that `SELECT ...
// FOR UPDATE` is refused too.
constexpr std::array<std::string_view, 20> writing_words = {
    "DO",     "INTO",   "CALL",    "DROP",    "COPY",    "LOCK",    "MERGE",    "ALTER",     "GRANT",  "RESET",
    "INSERT", "UPDATE", "DELETE",  "CREATE",  "REVOKE",  "EXECUTE", "PREPARE",  "DISCARD",   "TRUNCATE",
    "SET_CONFIG"};

// The whole statement must equal a form, token for token. A prefix match would let `BEGIN READ
// WRITE` through as `BEGIN`.
bool matches_any(const Tokens& statement, std::initializer_list<std::initializer_list<std::string_view>> forms) {
    for (const auto& form : forms) {
        if (std::equal(statement.begin(), statement.end(), form.begin(), form.end())) return true;
    }
    return false;
}

bool is_transaction_start(const Tokens& s) {
    return matches_any(s, {{"BEGIN"},
                           {"BEGIN", "WORK"},
                           {"BEGIN", "TRANSACTION"},
                           {"START", "TRANSACTION"},
                           {"BEGIN", "READ", "ONLY"},
                           {"BEGIN", "WORK", "READ", "ONLY"},
                           {"BEGIN", "TRANSACTION", "READ", "ONLY"},
                           {"START", "TRANSACTION", "READ", "ONLY"}});
}

// Longer forms such as `COMMIT AND CHAIN` match nothing here and end up refused, as their first
// word is no read start.
bool is_transaction_end(const Tokens& s) {
    return matches_any(s, {{"COMMIT"},
                           {"END"},
                           {"ABORT"},
                           {"ROLLBACK"},
                           {"COMMIT", "WORK"},
                           {"COMMIT", "TRANSACTION"},
                           {"ROLLBACK", "WORK"},
                           {"ROLLBACK", "TRANSACTION"}});
}

// Ignores ASCII case and surrounding quotes, so `"Set_Config"` counts as well.
bool is_ascii_set_config(std::string_view token) {
    while (!token.empty() && token.front() == '"') token.remove_prefix(1);
    while (!token.empty() && token.back() == '"') token.remove_suffix(1);
    constexpr std::string_view name = "set_config";
    if (token.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = token[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != name[i]) return false;
    }
    return true;
}

// Needs at least one token, since it reads `front()`.
bool is_read_statement(const Tokens& statement) {
    if (std::find(read_starts.begin(), read_starts.end(), statement.front()) == read_starts.end()) return false;
    for (const auto& token : statement) {
        // A quoted keyword is just an identifier, so a column `"update"` passes; a function can
        // still be called by its quoted name, hence this one check.
        if (token.starts_with('"')) {
            if (is_ascii_set_config(token)) return false;
        } else if (std::find(writing_words.begin(), writing_words.end(), token) != writing_words.end()) {
            return false;
        }
    }
    return true;
}

}  // namespace

ReadOnlyClass classify_statements(const sql_text::ScannedText& scanned) {
    if (!scanned.tokens) return ReadOnlyClass::refused;
    const auto statements = sql_text::split_statements(*scanned.tokens);
    // `all_of` is true for an empty list, so without this an empty text would count as plain
    // reads.
    if (statements.empty()) return ReadOnlyClass::refused;
    // Transaction commands must stand alone: `BEGIN; SELECT 1` is refused because `BEGIN` is no
    // read start.
    if (statements.size() == 1) {
        if (is_transaction_start(statements.front())) return ReadOnlyClass::transaction_start;
        if (is_transaction_end(statements.front())) return ReadOnlyClass::transaction_end;
    }
    const bool all_reads = std::all_of(statements.begin(), statements.end(), is_read_statement);
    return all_reads ? ReadOnlyClass::plain_reads : ReadOnlyClass::refused;
}

AppError read_only_refusal() {
    return AppError{std::string(read_only_message), std::string(read_only_code), std::string(read_only_detail),
                    std::string(read_only_hint), std::nullopt};
}

void mark_results_read_only(grid::QueryResult& result) {
    for (auto& statement : result.statements) {
        if (statement.edit) statement.edit->read_only = true;
        // A reason set earlier is kept, and a statement without columns gets none.
        if (!statement.columns.empty() && !statement.read_only_reason) {
            statement.read_only_reason = std::string(statement.page ? read_only_paged_reason : read_only_reason);
        }
    }
}

}  // namespace sorvel::database
