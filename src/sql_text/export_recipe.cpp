#include "sql_text/export_recipe.hpp"

#include <algorithm>
#include <array>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

using sql_text::Tokens;

constexpr std::array<std::string_view, 4> query_starts = {"WITH", "TABLE", "SELECT", "VALUES"};
constexpr std::array<std::string_view, 14> never_replayed = {
    ";", "DO", "INTO", "CALL", "DROP", "COPY", "LOCK", "MERGE", "ALTER", "INSERT", "UPDATE", "DELETE", "CREATE",
    "TRUNCATE"};

template <std::size_t N>
bool one_of(std::string_view token, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), token) != words.end();
}

bool has_locking_clause(const Tokens& tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const auto& next = tokens[i + 1];
        if (tokens[i] == "FOR" && (next == "NO" || next == "KEY" || next == "SHARE" || next == "UPDATE")) return true;
    }
    return false;
}

// Cheap exact refusal before a full scan: a suffix without tokens starts,
// after white space, with a comment or ends.
bool may_be_token_free(std::string_view suffix) {
    auto first = suffix.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) return true;
    auto rest = suffix.substr(first);
    return rest.starts_with("--") || rest.starts_with("/*") || static_cast<unsigned char>(rest[0]) >= 0x80;
}

// Index of the ";" that terminates the statement, if one qualifies.
std::optional<std::size_t> terminator_position(std::string_view text, const Tokens& statement) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto at = text.rfind(';', end - 1);
        if (at == std::string_view::npos) return std::nullopt;
        const auto suffix = text.substr(at + 1);
        if (may_be_token_free(suffix)) {
            auto after = sql_text::tokenize_sql(suffix);
            if (after && after->empty()) {
                auto before = sql_text::tokenize_sql(text.substr(0, at));
                if (before && *before == statement) return at;
            }
        }
        end = at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> build_export_recipe(std::string_view text) {
    auto scanned = sql_text::tokenize_sql(text);
    if (!scanned) return std::nullopt;
    Tokens tokens = std::move(*scanned);
    if (!tokens.empty() && tokens.back() == ";") tokens.pop_back();
    if (has_locking_clause(tokens)) return std::nullopt;
    if (tokens.empty() || !one_of(tokens.front(), query_starts)) return std::nullopt;
    if (std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return one_of(t, never_replayed); })) {
        return std::nullopt;
    }
    std::string replay(text);
    if (auto at = terminator_position(text, tokens)) replay.erase(*at, 1);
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
