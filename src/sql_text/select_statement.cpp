/*
 * Recognises a plain SELECT over one table by ruling out everything else, and compares scanner
 * tokens with column names. The analysis narrows step by step: one statement, one SELECT, no
 * disqualifying word, no function call, then a FROM list that must be a single table reference.
 * Any doubt answers false, so a refused statement may still be valid SQL.
 */
#include "sql_text/select_statement.hpp"

#include <algorithm>
#include <array>

#include "sql_text/quote_identifier.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

constexpr std::array<std::string_view, 13> disqualifying_words = {
    "FOR", "JOIN", "WITH", "INTO", "GROUP", "UNION", "HAVING", "EXCEPT", "WINDOW", "LATERAL", "DISTINCT",
    "INTERSECT", "TABLESAMPLE"};

// Words that may precede "(" without being a function call.
constexpr std::array<std::string_view, 5> words_before_parenthesis = {"IN", "OR", "AND", "NOT", "WHERE"};

constexpr std::array<std::string_view, 5> from_list_ends = {"WHERE", "ORDER", "LIMIT", "OFFSET", "FETCH"};

template <std::size_t N>
bool one_of(std::string_view token, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), token) != words.end();
}

bool has_function_call(std::span<const std::string> tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        // A quoted identifier counts as a word as well, so "f"(1) is a call just like COUNT(*),
        // while IN (1, 2) is not.
        if (tokens[i + 1] == "(" && is_word_token(tokens[i]) && !one_of(tokens[i], words_before_parenthesis)) {
            return true;
        }
    }
    return false;
}

// [ONLY] word [. word] [AS] [alias], nothing else.
bool is_single_table_reference(std::span<const std::string> list) {
    std::size_t i = 0;
    // Moves the cursor only on a match, so an optional part that is absent leaves the position as
    // it was.
    auto take = [&](std::string_view word) {
        if (i < list.size() && list[i] == word) return ++i, true;
        return false;
    };
    auto take_word = [&] {
        if (i < list.size() && is_word_token(list[i])) return ++i, true;
        return false;
    };
    take("ONLY");
    if (!take_word()) return false;
    if (take(".") && !take_word()) return false;
    take("AS");
    take_word();
    // Leftover tokens mean something more than one table. PUBLIC . USERS AS U uses all five tokens
    // and passes; USERS U X stops after two of three and fails.
    return i == list.size();
}

}  // namespace

bool analyze_select_statement(const ScannedText& scanned) {
    if (!scanned.tokens) return false;
    std::span<const std::string> tokens(*scanned.tokens);
    if (!tokens.empty() && tokens.back() == ";") tokens = tokens.first(tokens.size() - 1);
    if (tokens.empty() || tokens.front() != "SELECT") return false;
    // One final ";" is already gone, so any left separates statements or is a second terminator.
    if (std::count(tokens.begin(), tokens.end(), ";") != 0) return false;
    if (std::count(tokens.begin(), tokens.end(), "SELECT") != 1) return false;
    for (const auto& token : tokens) {
        if (one_of(token, disqualifying_words)) return false;
    }
    if (has_function_call(tokens)) return false;

    auto from = std::find(tokens.begin(), tokens.end(), "FROM");
    if (from == tokens.end()) return false;
    auto end = std::find_if(from + 1, tokens.end(), [](const std::string& t) { return one_of(t, from_list_ends); });
    std::span<const std::string> list(from + 1, end);
    if (list.empty()) return false;
    for (const auto& token : list) {
        if (token == "(" || token == ")" || token == ",") return false;
    }
    return is_single_table_reference(list);
}

bool identifier_matches(std::string_view token, std::string_view name) {
    if (token.empty()) return name.empty();
    // Quoting the name the same way compares exact spellings without having to undo doubled quotes
    // in the token.
    if (token.front() == '"') return token == sql_text::quote_identifier(name);
    if (token.size() != name.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const auto ch = static_cast<unsigned char>(token[i]);
        if (ch >= 0x80) return false;
        const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
        // The name itself is not folded: the token ID matches the column id, but not a column
        // created as "Id".
        if (lower != name[i]) return false;
    }
    return true;
}

}  // namespace sorvel::sql_text
