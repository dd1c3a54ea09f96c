#pragma once

// The SQL around the cursor as an inline completion sees it: literals kept
// (numbers in one canonical form, strings as written), words in lower case,
// comments collected. A lexer of its own, separate from the statement
// splitter, because it keeps and normalizes what that one throws away.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::ai {

enum class CompletionTokenKind { number, string, word, symbol };

struct CompletionToken {
    CompletionTokenKind kind = CompletionTokenKind::symbol;
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;  // exclusive
};

struct LexedCompletion {
    std::vector<CompletionToken> tokens;
    std::vector<std::string> comments;
};

// In comment mode there are no comments, an apostrophe inside a contraction
// separates words and a stray quote is skipped. Nothing when the text cannot be lexed.
std::optional<LexedCompletion> lex_completion_sql(std::string_view text, bool comment_mode);

// "10", "10.0" and "1e1" all give "1e1"; nothing for text that is not a number.
std::optional<std::string> normalize_number(std::string_view literal);

// The digits of an English number word (zero to ninety), or nothing.
std::optional<std::string> number_word_value(std::string_view word);

bool is_number_modifier(const CompletionToken& token);

// "<", "=", ">", "<=", ">=" as they are; "!=" and "<>" as "!=".
std::optional<std::string> comparison_operator(const CompletionToken& token);

// False when the completion writes a value or a comparison that the SQL and
// its comments do not support.
bool check_completion_literals(std::string_view completion, std::string_view prefix, std::string_view suffix);

}  // namespace sorvel::ai
