/*
 * Decides from a text's tokens whether it may be run again, and returns it without its terminator.
 * The checks see the token list less one final ";", and the first one that fails ends with
 * nothing. Only a text that passes is edited, and then through the byte spans of its tokens, so
 * its comments, spacing and letter case survive.
 */
#include "sql_text/export_recipe.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

constexpr std::array<std::string_view, 4> query_starts = {"WITH", "TABLE", "SELECT", "VALUES"};
// Compared with every token, not just the first, so WITH x AS (DELETE ...) is refused too. An
// unquoted column named like one of these words also refuses the text, while a quoted one keeps
// its quotes and passes.
constexpr std::array<std::string_view, 14> never_replayed = {
    ";", "DO", "INTO", "CALL", "DROP", "COPY", "LOCK", "MERGE", "ALTER", "INSERT", "UPDATE", "DELETE", "CREATE",
    "TRUNCATE"};

template <std::size_t N>
bool one_of(std::string_view token, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), token) != words.end();
}

bool has_locking_clause(std::span<const std::string> tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const auto& next = tokens[i + 1];
        if (tokens[i] == "FOR" && (next == "NO" || next == "KEY" || next == "SHARE" || next == "UPDATE")) return true;
    }
    return false;
}

// Index of the ";" that terminates the statement (whose tokens end at byte
// `statement_end`), if one qualifies: the rightmost ";" with nothing but white
// space and comments between the statement and it, and after it.
std::optional<std::size_t> terminator_position(std::string_view text, std::size_t statement_end) {
    std::size_t end = text.size();
    while (end > statement_end) {
        // Searches leftwards, since a ";" may also stand in a trailing comment. In "SELECT 1; --
        // a;b" the last ";" has the token b after it, so the next one, at byte 8, is taken.
        const auto at = text.rfind(';', end - 1);
        if (at == std::string_view::npos || at < statement_end) return std::nullopt;
        if (holds_no_token(text.substr(at + 1)) && holds_no_token(text.substr(statement_end, at - statement_end))) {
            return at;
        }
        end = at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> build_export_recipe(const ScannedText& scanned) {
    if (!scanned.tokens) return std::nullopt;
    std::span<const std::string> tokens(*scanned.tokens);
    if (!tokens.empty() && tokens.back() == ";") tokens = tokens.first(tokens.size() - 1);
    if (has_locking_clause(tokens)) return std::nullopt;
    if (tokens.empty() || !one_of(tokens.front(), query_starts)) return std::nullopt;
    if (std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return one_of(t, never_replayed); })) {
        return std::nullopt;
    }
    std::string replay(scanned.text);
    // The view no longer counts the final ";", so its size less one indexes the span of the last
    // real token.
    if (auto at = terminator_position(scanned.text, scanned.spans[tokens.size() - 1].end)) replay.erase(*at, 1);
    return replay;
}

std::size_t recipe_text_size(const ExportRecipe& recipe) {
    std::size_t size = recipe.query.size() + recipe.search_path.size();
    for (const auto& name : recipe.column_names) size += name.size();
    for (const auto& value : recipe.parameters) size += value.size();
    if (recipe.first_run_sql) size += recipe.first_run_sql->size();
    return size;
}

}  // namespace sorvel::sql_text
