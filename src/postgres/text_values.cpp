/*
 * Converts between PostgreSQL's text form and C++ values. Each parser takes the whole text or
 * returns nothing, so a caller does not get half a number or half an array. text_array_elements
 * builds on parse_text_array for callers that need only the present elements, and the
 * text_array_literal overloads write the form that the parser reads.
 */
#include "postgres/text_values.hpp"

#include <charconv>

namespace sorvel::postgres {

// Each pass of the loop starts at the first character of an element and leaves the index on the
// comma after it or at the end. For {a,"b c",NULL} the passes give a, then b c, then a null
// element; {} gives an empty list, which differs from the nothing returned for malformed text.
std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::vector<std::optional<std::string>> items;
    const auto body = text.substr(1, text.size() - 2);
    if (body.empty()) return items;
    std::size_t i = 0;
    for (;;) {
        if (i < body.size() && body[i] == '"') {
            std::string item;
            ++i;
            while (i < body.size() && body[i] != '"') {
                // Steps over the backslash so that the next character is taken literally; an
                // escaped quote therefore does not end the element.
                if (body[i] == '\\' && i + 1 < body.size()) ++i;
                item += body[i++];
            }
            if (i >= body.size()) return std::nullopt;
            ++i;
            items.emplace_back(std::move(item));
        } else {
            const auto end = body.find(',', i);
            const auto item = body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            // Only the bare word is a null. A quoted "NULL" took the branch above and stays text.
            if (item == "NULL") {
                items.emplace_back(std::nullopt);
            } else {
                items.emplace_back(std::string(item));
            }
            i = end == std::string_view::npos ? body.size() : end;
        }
        if (i >= body.size()) return items;
        // Reached with another character only after a closing quote, as in "a"b, which is refused.
        if (body[i] != ',') return std::nullopt;
        ++i;
    }
}

std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::uint32_t out = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    // The second test refuses leftovers such as "12x"; the first refuses empty text, a minus sign
    // and values above 4294967295.
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return out;
}

std::optional<std::int64_t> parse_i64(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return out;
}

std::vector<std::string> text_array_elements(const std::optional<std::string>& value) {
    std::vector<std::string> out;
    if (!value) return out;
    auto parsed = parse_text_array(*value);
    if (!parsed) return out;
    // Dropping nulls shifts positions: {a,NULL,b} gives a and b, so an index here need not match
    // the one in the column.
    for (auto& element : *parsed) {
        if (element) out.push_back(std::move(*element));
    }
    return out;
}

// Quoting every element keeps empty texts, commas, braces and the word NULL as plain text. The
// element a"b is written as {"a\"b"}.
std::string text_array_literal(const std::vector<std::string>& elements) {
    std::string out = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char ch : elements[i]) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Digits need no quoting or escaping. An empty list gives {}.
std::string text_array_literal(const std::vector<std::uint32_t>& elements) {
    std::string out = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(elements[i]);
    }
    out += '}';
    return out;
}

}  // namespace sorvel::postgres
