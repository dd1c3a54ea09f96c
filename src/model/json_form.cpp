/*
 * Holds the readers of plain values, quoted row keys and enumeration names. Most come in pairs,
 * one consuming JSON text and one taking a parsed value; both return false on failure and leave
 * the message in the reader. Callers should use the output only after true, since some readers set
 * it before the input is fully checked.
 */
#include "model/json_form.hpp"

namespace sorvel::model {
namespace {

constexpr std::string_view numeric_key_expected = "invalid value: expected key to be a number in quotes";

// Takes an int so that the negative result peek gives at the end of the text simply counts as no
// number.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

bool Form<std::string>::read(TextReader& in, std::string& out) {
    if (in.peek() != '"') return in.invalid_type("a string");
    out.clear();
    return in.read_string(out);
}

bool Form<std::string>::read(ValueReader& in, const Json& value, std::string& out) {
    if (!value.is_string()) return in.fail(model::invalid_type(value, "a string"));
    out = value.get_ref<const std::string&>();
    return true;
}

// The first letter settles the value and the rest of the literal is then checked, so "trap" sets
// out to true and still fails.
bool Form<bool>::read(TextReader& in, bool& out) {
    const int c = in.peek();
    if (c == 't' || c == 'f') {
        in.eat();
        out = c == 't';
        return in.read_literal(out ? "rue" : "alse");
    }
    return in.invalid_type("a boolean");
}

bool Form<bool>::read(ValueReader& in, const Json& value, bool& out) {
    auto result = read_bool(value);
    if (!result) return in.fail(std::move(result.error()));
    out = *result;
    return true;
}

bool Form<double>::read(TextReader& in, double& out) {
    if (!is_number_start(in.peek())) return in.invalid_type("f64");
    JsonNumber number;
    if (!in.read_number(number)) return false;
    // Integers are accepted and converted, which rounds beyond 2^53: 9007199254740993 becomes
    // 9007199254740992.
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer: out = static_cast<double>(number.unsigned_value); break;
        case JsonNumber::Kind::signed_integer: out = static_cast<double>(number.signed_value); break;
        case JsonNumber::Kind::floating: out = number.float_value; break;
    }
    return true;
}

bool Form<double>::read(ValueReader& in, const Json& value, double& out) {
    auto result = read_f64(value);
    if (!result) return in.fail(std::move(result.error()));
    out = *result;
    return true;
}

// Expects the reader to stand on the opening quote, which it skips unchecked. A leading minus
// passes the first test so that the unsigned reader can give the refusal.
bool read_row_key(TextReader& in, std::uint64_t& key) {
    in.eat();  // opening quote
    if (!is_number_start(in.peek_raw())) return in.fail_peek(numeric_key_expected);
    if (!read_unsigned_text(in, ~std::uint64_t{0}, usize_name, key)) return false;
    if (in.peek_raw() != '"') return in.fail_peek("expected `\"`");
    in.eat();
    return true;
}

bool read_row_key(ValueReader& in, const std::string& key, std::uint64_t& out) {
    if (key.empty() || !is_number_start(static_cast<unsigned char>(key[0]))) return in.fail(std::string(numeric_key_expected));
    TextReader digits(key);
    JsonNumber number;
    // The number must use up the whole key: "12x" stops at index 2 of 3 and is refused.
    if (!digits.read_number(number) || digits.index() != key.size()) return in.fail(std::string(numeric_key_expected));
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer: out = number.unsigned_value; return true;
        // A negative key such as "-3" is a wrong value, while "1.5" falls out of the switch and is
        // reported as a wrong type.
        case JsonNumber::Kind::signed_integer: return in.fail(invalid_value(number.to_json(), usize_name));
        case JsonNumber::Kind::floating: break;
    }
    return in.fail(model::invalid_type(number.to_json(), usize_name));
}

// Yields the position of the name, which the enumeration form casts straight to the enumerator:
// "prefer" among the TLS modes gives 1.
bool read_enum_text(TextReader& in, std::span<const std::string_view> names, std::size_t& index) {
    auto lookup = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                return true;
            }
        }
        return in.fail_last(unknown_variant(name, names));
    };
    const int c = in.peek();
    std::string_view name;
    if (c == '"') return in.read_key(name) && lookup(name);
    if (c != '{') return in.fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
    // The one-member object form: {"name": null}.
    if (!in.enter()) return false;
    in.eat();
    if (in.peek() != '"') return in.invalid_type("variant identifier");
    // The name is looked up before the colon is read, so an unknown name is reported ahead of a
    // missing colon.
    if (!in.read_key(name) || !lookup(name) || !in.colon()) return false;
    if (in.peek() != 'n') return in.invalid_type("unit");
    in.eat();
    if (!in.read_literal("ull")) return false;
    // Only a closing brace may follow the null; a comma that starts a second member is refused.
    const int closer = in.peek();
    if (closer == '}') return in.end_object();
    return closer < 0 ? in.fail_peek("EOF while parsing an object") : in.fail_last("expected value");
}

}  // namespace sorvel::model
