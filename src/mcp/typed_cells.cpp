// Result cells with their JSON types.
#include "mcp/typed_cells.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace sorvel::mcp {
namespace {

using model::Json;

// The result column types that become JSON numbers or booleans.
namespace column_type {
constexpr postgres::Oid boolean = 16;
constexpr postgres::Oid int8 = 20;
constexpr postgres::Oid int2 = 21;
constexpr postgres::Oid int4 = 23;
constexpr postgres::Oid float4 = 700;
constexpr postgres::Oid float8 = 701;
constexpr postgres::Oid numeric = 1700;
}  // namespace column_type

std::optional<double> finite_double(std::string_view text) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
    // Below the normal range a double keeps fewer digits than the text had.
    if (number != 0 && std::fabs(number) < DBL_MIN) return std::nullopt;
    return number;
}

std::optional<std::int64_t> exact_integer(std::string_view text) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (number > max_exact_json_integer || number < -max_exact_json_integer) return std::nullopt;
    return number;
}

// Digits that carry the value: without the sign, leading zeros and the
// fraction's trailing zeros. Nothing for NaN, Infinity or an exponent.
std::optional<std::size_t> significant_digits(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction)) return std::nullopt;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    if (whole.empty()) {
        while (!fraction.empty() && fraction.front() == '0') fraction.remove_prefix(1);
    }
    return whole.size() + fraction.size();
}

std::optional<Json> exact_decimal(std::string_view text) {
    const auto digits = significant_digits(text);
    if (!digits || *digits > max_exact_decimal_digits) return std::nullopt;
    return finite_double(text);
}

}  // namespace

Json typed_cell(postgres::Oid type, const postgres::Value& value) {
    if (!value) return nullptr;
    const std::string& text = *value;
    std::optional<Json> typed;
    switch (type) {
    case column_type::boolean:
        if (text == "t" || text == "f") typed = text == "t";
        break;
    case column_type::int2:
    case column_type::int4:
    case column_type::int8:
        if (auto number = exact_integer(text)) typed = *number;
        break;
    case column_type::float4:
    case column_type::float8:
        // The server writes the shortest text that reads back as the same value.
        if (auto number = finite_double(text)) typed = *number;
        break;
    case column_type::numeric:
        typed = exact_decimal(text);
        break;
    default:
        break;
    }
    return typed ? std::move(*typed) : Json(text);
}

}  // namespace sorvel::mcp
