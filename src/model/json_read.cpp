/*
 * Converts single parsed JSON values to C++ types and words the failures. Each reader checks the
 * kind of value first and answers either the whole result or a message. The integer readers share
 * one path: integer_of splits the number into sign and magnitude and the caller then checks the
 * range, so a wrong kind gives "invalid type" and a number out of range "invalid value". The
 * message builders keep no state and also serve the code that reads straight from text.
 */
#include "model/json_read.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace sorvel::model {
namespace {

std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    // Unsigned bytes keep those from 0x80 up from comparing as negative and being escaped, so
    // UTF-8 sequences pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string float_text(double value) {
    // Fixed notation writes out every place, so the largest doubles take over 300 digits; 400
    // bytes hold them and the longest small fractions.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc{}) return "NaN";
    std::string text(buffer, end);
    // Whole values get a ".0" to tell them from integers, so 5 reads `5.0`; infinities have no
    // digits and stay as they are.
    if (text.find('.') == std::string::npos && text.find_first_of("0123456789") != std::string::npos) text += ".0";
    return text;
}

// The integer a JSON number holds, if it holds one without fraction.
struct Integer {
    bool negative;
    // Up to 2^64 - 1 when not negative and 2^63 when negative, a span no single 64-bit type
    // covers.
    std::uint64_t magnitude;
};

std::expected<Integer, std::string> integer_of(const Json& value, std::string_view expected) {
    // Must come before the next test: is_number_integer also holds for unsigned numbers, and those
    // above 2^63 - 1 would turn negative as int64.
    if (value.is_number_unsigned()) return Integer{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return Integer{false, static_cast<std::uint64_t>(signed_value)};
        // Adding 1 before negating keeps the int64 minimum from overflowing; for -5 this is 4 + 1
        // = 5.
        return Integer{true, static_cast<std::uint64_t>(-(signed_value + 1)) + 1};
    }
    return std::unexpected(invalid_type(value, expected));
}

template <class T>
ReadResult<T> read_unsigned(const Json& value, std::string_view expected) {
    auto integer = read_unsigned_up_to(value, std::numeric_limits<T>::max(), expected);
    if (!integer) return std::unexpected(integer.error());
    // The limit passed above has already ruled out anything T can't hold, so the cast loses
    // nothing.
    return static_cast<T>(*integer);
}

}  // namespace

std::string describe_found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        // Containers are named by kind alone, so an empty array or object is enough to stand for
        // one in a message.
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unit value";
}

std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty()) return "no fields";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_field(std::string_view name, std::span<const std::string_view> known) {
    return "unknown field `" + std::string(name) + "`, expected " + expected_names(known);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> known) {
    return "unknown variant `" + std::string(name) + "`, expected " + expected_names(known);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

ReadResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::uint64_t> read_unsigned_up_to(const Json& value, std::uint64_t max, std::string_view expected) {
    auto integer = integer_of(value, expected);
    if (!integer) return std::unexpected(integer.error());
    // The kind is right but the number lies outside 0 to max, as 70000 does for a u16.
    if (integer->negative || integer->magnitude > max) return std::unexpected(invalid_value(value, expected));
    return integer->magnitude;
}

ReadResult<std::uint64_t> read_u64(const Json& value) { return read_unsigned<std::uint64_t>(value, "u64"); }
ReadResult<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
ReadResult<std::uint16_t> read_u16(const Json& value) { return read_unsigned<std::uint16_t>(value, "u16"); }

ReadResult<std::int64_t> read_i64(const Json& value) {
    auto integer = integer_of(value, "i64");
    if (!integer) return std::unexpected(integer.error());
    constexpr auto max_negative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (integer->negative) {
        if (integer->magnitude > max_negative) return std::unexpected(invalid_value(value, "i64"));
        // Read from the value itself, since a magnitude of 2^63 can't be cast to int64 and then
        // negated.
        return value.get<std::int64_t>();
    }
    if (integer->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(integer->magnitude);
}

ReadResult<double> read_f64(const Json& value) {
    // Integers pass as well and are converted; beyond 2^53 they may be rounded.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

ReadResult<std::vector<std::string>> read_string_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto text = read_string(element);
        // The first element that is not a string ends the read, and its message does not tell the
        // position.
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

ReadResult<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names) {
    // Points into value and copies nothing, so it holds only while value does.
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // Also turns away the empty object, which has no member for begin() to reach.
        if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
        const auto member = value.begin();
        // Checked before the name, so {"x": 5} complains about the 5 even if x is unknown.
        if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit"));
        name = &member.key();
    } else {
        return std::unexpected(invalid_type(value, "string or map"));
    }
    // Names match exactly, case included; if one is listed twice, the first index wins.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return i;
    }
    return std::unexpected(unknown_variant(*name, names));
}

}  // namespace sorvel::model
