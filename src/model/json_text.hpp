#pragma once

// The strict reader of JSON text: RFC 8259 without extensions, no byte-order
// mark, duplicate members left for the record readers to refuse, nesting
// bounded. Every failure carries " at line L column C" (both from 1), the
// column of the last byte read or, for syntax faults, of the offending byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/json_read.hpp"

namespace sorvel::model {

// Arrays and objects nested this deep are refused; one level less reads.
inline constexpr int max_json_nesting = 128;

// A JSON number as written: an integer without fraction or exponent that
// fits 64 bits keeps its integer kind, anything else is a float.
struct JsonNumber {
    enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    Json to_json() const;
};

class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // The first failure is kept; every later one is ignored. Both answer false.
    bool fail_last(std::string_view message);  // at the last byte read
    bool fail_peek(std::string_view message);  // at the next byte
    const std::string& failure() const { return failure_; }

    // Skips whitespace and answers the next byte, or -1 at the end.
    int peek();
    void eat() { ++index_; }
    // The next byte without skipping whitespace, or -1 at the end.
    int peek_raw() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
    std::size_t index() const { return index_; }
    void rewind(std::size_t index) { index_ = index; }

    // Nesting: `enter` before consuming '[' or '{', `leave` after the closer.
    bool enter();
    void leave() { --depth_; }

    // Object members: after '{' answers 1 when a key follows (at its '"'),
    // 0 at '}' (not consumed), -1 on failure. Arrays likewise with ']'.
    int next_member(bool& first);
    int next_element(bool& first);
    bool end_object();
    bool end_array();
    bool colon();

    // At '"'. A key without escapes is a view into the text.
    bool read_string(std::string& out);
    bool read_key(std::string_view& key);
    // At '-' or a digit.
    bool read_number(JsonNumber& out);
    // At the first letter of "null", "true" or "false".
    bool read_literal(std::string_view word);

    bool read_any(Json& out);
    bool skip_value();

    // A value of the wrong kind stands next: names it and fails.
    bool invalid_type(std::string_view expected);

    // Nothing but whitespace may follow the root value.
    bool finish();

    // Inside the members of a tagged union, an over-long array names how many
    // elements were taken ("2 elements in sequence") instead of the syntax fault.
    int content_depth = 0;

private:
    template <bool Store>
    bool scan_string(std::string* out);
    bool fail_at(std::string_view message, std::size_t index);

    std::string_view text_;
    std::size_t index_ = 0;
    int depth_ = 0;
    std::string scratch_;
    std::string failure_;
};

// Reads an enumeration's name (its string, or a one-member object with null).
bool read_enum_text(TextReader& in, std::span<const std::string_view> names, std::size_t& index);

// Reads an unsigned integer; `expected` names the type in messages ("u16").
bool read_unsigned_text(TextReader& in, std::uint64_t max, std::string_view expected, std::uint64_t& out);

}  // namespace sorvel::model
