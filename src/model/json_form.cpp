#include "model/json_form.hpp"

namespace sorvel::model {
namespace {

constexpr std::string_view numeric_key_expected = "invalid value: expected key to be a number in quotes";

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
    if (!digits.read_number(number) || digits.index() != key.size()) return in.fail(std::string(numeric_key_expected));
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer: out = number.unsigned_value; return true;
        case JsonNumber::Kind::signed_integer: return in.fail(invalid_value(number.to_json(), usize_name));
        case JsonNumber::Kind::floating: break;
    }
    return in.fail(model::invalid_type(number.to_json(), usize_name));
}

}  // namespace sorvel::model
