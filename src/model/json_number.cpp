/*
 * Turns the number at a reader's cursor into a JsonNumber, checking the grammar byte by byte and
 * gathering the integer on the way. If the text proves to be a fraction, to have an exponent or to
 * exceed 64 bits, the same characters are converted again as a double. read_unsigned_text builds
 * on that and picks its message from the kind it got. Failures are recorded in the reader and
 * answered as false, so callers just pass the false on.
 */
#include "model/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

// Numbers in JSON text: integers keep their integer kind while they fit 64
// bits; everything else is the nearest double, read without the locale.

namespace sorvel::model {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Roughly where the number's leading digit stands: above 0 for magnitudes of
// at least 1. Tells an overflowing number from one that rounds to zero.
long decimal_exponent(std::string_view number) {
    long exponent = 0;
    if (const auto e = number.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view rest = number.substr(e + 1);
        const bool minus = !rest.empty() && rest[0] == '-';
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
        // The cap keeps the sum from overflowing on very long exponents while leaving it far
        // beyond a double's range.
        for (char c : rest) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
        if (minus) exponent = -exponent;
        number = number.substr(0, e);
    }
    long position = 0;
    bool leading = true;
    bool fraction = false;
    for (char c : number) {
        if (c == '.') fraction = true;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') {
            // Zeros right after the point push the leading digit down: 0.001 gives -2, 0.1 gives 0
            // and 12.5 gives 2.
            if (fraction) --position;
            continue;
        }
        if (leading && !fraction) position = 0;
        leading = false;
        if (!fraction) ++position;
        else break;
    }
    return position + exponent;
}

}  // namespace

Json JsonNumber::to_json() const {
    switch (kind) {
        case Kind::unsigned_integer: return Json(unsigned_value);
        case Kind::signed_integer: return Json(signed_value);
        case Kind::floating: break;
    }
    return Json(float_value);
}

bool TextReader::read_number(JsonNumber& out) {
    const std::size_t start = index_;
    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    // Answers -1 past the end, which matches no digit or sign, so the checks below need no bounds
    // test of their own.
    auto at = [&](std::size_t i) { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1; };
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (at(index_) == '0') {
        ++index_;
        if (is_digit(at(index_))) return fail_peek("invalid number");
    } else if (is_digit(at(index_))) {
        while (is_digit(at(index_))) {
            const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
            // Tested before multiplying, since the product would wrap: with 1844674407370955161
            // gathered, a 5 still fits and reaches the 64-bit maximum, a 6 does not.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            else magnitude = magnitude * 10 + digit;
            ++index_;
        }
    } else {
        return fail_peek("invalid number");
    }
    bool is_float = overflow;
    if (at(index_) == '.') {
        ++index_;
        if (!is_digit(at(index_))) return fail_peek("invalid number");
        while (is_digit(at(index_))) ++index_;
        is_float = true;
    }
    if (at(index_) == 'e' || at(index_) == 'E') {
        ++index_;
        if (at(index_) == '+' || at(index_) == '-') ++index_;
        if (!is_digit(at(index_))) return fail_peek("invalid number");
        while (is_digit(at(index_))) ++index_;
        is_float = true;
    }
    constexpr auto max_negative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (!is_float && !negative) {
        out.kind = JsonNumber::Kind::unsigned_integer;
        out.unsigned_value = magnitude;
        return true;
    }
    // Zero is left out so that -0 goes on to the float path and keeps its sign.
    if (!is_float && magnitude != 0 && magnitude <= max_negative) {
        out.kind = JsonNumber::Kind::signed_integer;
        // 2^63 has no positive int64 counterpart to negate, so the minimum is named directly.
        out.signed_value = magnitude == max_negative ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
        return true;
    }
    // Fractions, exponents, integers beyond 64 bits and "-0" read as floats,
    // parsed without regard to the process locale.
    const auto digits = text_.substr(start, index_ - start);
    out.kind = JsonNumber::Kind::floating;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out.float_value);
    if (error == std::errc::result_out_of_range) {
        // from_chars reports both extremes alike and leaves the value untouched, so the exponent
        // decides: 1e400 gives 401 and fails, 1e-400 gives -399 and becomes zero.
        if (decimal_exponent(digits) > 0) return fail_last("number out of range");
        out.float_value = negative ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (error != std::errc{} || end != digits.data() + digits.size()) {
        return fail_last("invalid number");
    }
    return true;
}

bool read_unsigned_text(TextReader& in, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    const int c = in.peek();
    if (c != '-' && !is_digit(c)) return in.invalid_type(expected);
    JsonNumber number;
    if (!in.read_number(number)) return false;
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer:
            if (number.unsigned_value > max) return in.fail_last(invalid_value(number.to_json(), expected));
            out = number.unsigned_value;
            return true;
        // read_number gives this kind only to numbers below zero, so no range check is needed.
        case JsonNumber::Kind::signed_integer:
            return in.fail_last(invalid_value(number.to_json(), expected));
        case JsonNumber::Kind::floating: break;
    }
    // Floats count as a wrong type rather than a wrong value, and so do 1.0, -0 and integers
    // beyond 64 bits.
    return in.fail_last(model::invalid_type(number.to_json(), expected));
}

}  // namespace sorvel::model
