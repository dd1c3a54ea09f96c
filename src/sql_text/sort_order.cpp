/*
 * Reads the ORDER BY of a token list into column positions with directions. The list is cut at its
 * commas, each piece is resolved against the output and table names, and one piece that cannot be
 * read discards the whole result. No ORDER BY gives an empty list, which callers must keep apart
 * from nothing, the answer for an order that was not understood.
 */
#include "sql_text/sort_order.hpp"

#include <algorithm>
#include <charconv>

#include "sql_text/select_statement.hpp"

namespace sorvel::sql_text {
namespace {

bool ends_order_list(const std::string& token) {
    return token == ";" || token == "OFFSET" || token == "LIMIT" || token == "FETCH";
}

bool all_digits(const std::string& token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::size_t> find_name(const std::string& token, std::span<const std::string> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (identifier_matches(token, names[i])) return i;
    }
    return std::nullopt;
}

// One ORDER BY item: its output position and direction, or nothing.
std::optional<SortEntry> read_item(std::span<const std::string> item, std::span<const std::string> output_names,
                                   std::span<const std::string> table_names) {
    std::size_t next = 1;
    bool qualified = false;
    // Reading the first token needs a non-empty item, which the caller ensures by refusing empty
    // pieces.
    std::string name = item[0];
    while (next < item.size() && item[next] == ".") {
        if (next + 1 >= item.size() || !is_word_token(item[next + 1])) return std::nullopt;
        // Only the last part of a dotted name is kept: for S . T . ID the name ends as ID, with
        // next at 5.
        name = item[next + 1];
        qualified = true;
        next += 2;
    }

    std::optional<std::size_t> column;
    std::uint64_t position = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), position);
    // A bare number counts output columns from one, so ORDER BY 2 gives index 1. Digits too large
    // for 64 bits fail to parse and are looked up as a name instead.
    if (!qualified && all_digits(name) && parsed.ec == std::errc{}) {
        if (position < 1 || position > output_names.size()) return std::nullopt;
        column = static_cast<std::size_t>(position - 1);
    } else if (qualified) {
        column = find_name(name, table_names);
    } else {
        // An output name wins over a table column of the same name. The index found in either list
        // is returned as the position, so both lists need the same column order.
        column = find_name(name, output_names);
        if (!column) column = find_name(name, table_names);
    }
    if (!column) return std::nullopt;

    const auto rest = item.subspan(next);
    if (rest.empty()) return SortEntry{*column, false};
    // Anything beyond one direction word is refused, such as DESC NULLS LAST.
    if (rest.size() == 1 && (rest[0] == "ASC" || rest[0] == "DESC")) return SortEntry{*column, rest[0] == "DESC"};
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<SortEntry>> statement_sort_order(const Tokens& tokens,
                                                           std::span<const std::string> output_names,
                                                           std::span<const std::string> table_names) {
    std::vector<SortEntry> sorts;
    auto order = std::find(tokens.begin(), tokens.end(), "ORDER");
    if (order == tokens.end()) return sorts;
    if (order + 1 == tokens.end() || *(order + 1) != "BY") return std::nullopt;
    auto begin = order + 2;
    auto end = std::find_if(begin, tokens.end(), ends_order_list);
    std::span<const std::string> list(begin, end);
    if (list.empty()) return std::nullopt;

    std::size_t start = 0;
    // Runs one step past the last token so that the final item, which has no comma after it, is
    // read too.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ",") continue;
        if (i == start) return std::nullopt;
        auto entry = read_item(list.subspan(start, i - start), output_names, table_names);
        if (!entry) return std::nullopt;
        const bool seen = std::any_of(sorts.begin(), sorts.end(), [&](const SortEntry& s) {
            return s.column == entry->column;
        });
        // A repeated column keeps its first direction, since rows equal in that column cannot be
        // reordered by it later.
        if (!seen) sorts.push_back(*entry);
        start = i + 1;
    }
    return sorts;
}

}  // namespace sorvel::sql_text
