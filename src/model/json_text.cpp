/*
 * Reads JSON straight from its text with one cursor, index_, that peek, eat and the scanners move.
 * A container is read by enter, eat, a loop over next_member or next_element until it answers 0,
 * and then end_object or end_array, which also undoes the enter. read_any and skip_value follow
 * that path recursively, the one building a Json, the other only checking. A failing step answers
 * false or -1 and the first message is kept with its position, so callers can return at once.
 * finish comes last and refuses leftovers.
 */
#include "model/json_text.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace sorvel::model {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool TextReader::fail_at(std::string_view message, std::size_t index) {
    // Outer calls may fail again while a failure travels up; the innermost cause stands.
    if (!failure_.empty()) return false;
    // fail_peek passes one past the cursor, which at the end of the text would lie beyond it.
    index = std::min(index, text_.size());
    const auto before = text_.substr(0, index);
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    failure_ = std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(index - line_start);
    return false;
}

bool TextReader::fail_last(std::string_view message) { return fail_at(message, index_); }
bool TextReader::fail_peek(std::string_view message) { return fail_at(message, index_ + 1); }

int TextReader::peek() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        // The cast keeps bytes from 0x80 up positive, so that 0xff is not taken for the end.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return -1;
}

bool TextReader::enter() {
    // Counted before the test, so the 128th open bracket is refused. This also bounds the
    // recursion of read_any and skip_value, and thereby their stack use.
    if (++depth_ >= max_json_nesting) return fail_peek("recursion limit exceeded");
    return true;
}

int TextReader::next_member(bool& first) {
    int c = peek();
    // Tested before the comma, so an empty object and the last member end the loop the same way;
    // the brace stays for end_object.
    if (c == '}') return 0;
    if (c < 0) return fail_peek("EOF while parsing an object"), -1;
    if (first) {
        first = false;
    } else if (c == ',') {
        eat();
        c = peek();
        if (c == '}') return fail_peek("trailing comma"), -1;
        if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    } else {
        return fail_peek("expected `,` or `}`"), -1;
    }
    if (c != '"') return fail_peek("key must be a string"), -1;
    return 1;
}

int TextReader::next_element(bool& first) {
    int c = peek();
    if (c == ']') return 0;
    if (c < 0) return fail_peek("EOF while parsing a list"), -1;
    if (first) {
        first = false;
        return 1;
    }
    if (c != ',') return fail_peek("expected `,` or `]`"), -1;
    eat();
    c = peek();
    if (c == ']') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return 1;
}

bool TextReader::end_object() {
    const int c = peek();
    if (c == '}') {
        eat();
        leave();
        return true;
    }
    // Reached when a caller stops before next_member has answered 0, so members may still be left.
    if (c == ',') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("trailing characters");
}

bool TextReader::end_array() {
    int c = peek();
    if (c == ']') {
        eat();
        leave();
        return true;
    }
    if (c == ',') {
        // Looks past the comma to tell [1,] from an array with more elements than the caller took.
        eat();
        c = peek();
        return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
    }
    if (c < 0) return fail_peek("EOF while parsing a list");
    return fail_peek("trailing characters");
}

bool TextReader::colon() {
    const int c = peek();
    if (c == ':') {
        eat();
        return true;
    }
    return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// Checks and moves past one string; with Store it also appends the decoded text to out. Without it
// out is not touched and may be null, so skipped strings obey the same rules without being stored.
template <bool Store>
bool TextReader::scan_string(std::string* out) {
    ++index_;  // opening quote
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t size = text_.size();
    for (;;) {
        // Plain ASCII is taken in runs and copied at once; a run stops at a quote, a backslash, a
        // control byte, a non-ASCII byte or the end.
        std::size_t run = index_;
        while (run < size && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' && bytes[run] != '\\') ++run;
        if constexpr (Store) out->append(text_.data() + index_, run - index_);
        index_ = run;
        if (index_ >= size) return fail_last("EOF while parsing a string");
        const unsigned char c = bytes[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c < 0x20) {
            ++index_;
            return fail_last("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            const auto decoded = text::decode_utf8_at(text_, index_);
            if (!decoded) {
                ++index_;
                return fail_last("invalid unicode code point");
            }
            if constexpr (Store) out->append(text_.data() + index_, decoded->length);
            index_ += decoded->length;
            continue;
        }
        // A backslash escape.
        ++index_;
        if (index_ >= size) return fail_last("EOF while parsing a string");
        const char e = text_[index_++];
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return fail_last("invalid escape");
        }
        if (simple != 0) {
            if constexpr (Store) *out += simple;
            continue;
        }
        auto hex4 = [&](std::uint32_t& value) {
            // index_ is at most size here, so the subtraction can't wrap.
            if (size - index_ < 4) {
                index_ = size;
                return fail_last("EOF while parsing a string");
            }
            value = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hex_value(text_[index_]);
                ++index_;
                if (digit < 0) return fail_last("invalid escape");
                value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xdc00 && cp <= 0xdfff) return fail_last("lone leading surrogate in hex escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
            if (size - index_ < 2 || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
                return fail_last("unexpected end of hex escape");
            }
            index_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xdc00 || low > 0xdfff) return fail_last("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        if constexpr (Store) text::append_utf8(*out, cp);
    }
}

// Appends without clearing, so out must start empty if it is to hold just this string.
bool TextReader::read_string(std::string& out) { return scan_string<true>(&out); }

bool TextReader::read_key(std::string_view& key) {
    const std::size_t start = index_ + 1;
    std::size_t end = start;
    while (end < text_.size()) {
        const unsigned char c = static_cast<unsigned char>(text_[end]);
        if (c == '"') {
            key = text_.substr(start, end - start);
            index_ = end + 1;
            return true;
        }
        // These bytes need the full scan. index_ has not moved, so the scan starts over at the
        // opening quote; an unclosed key ends up there too and gets its message from it.
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
        ++end;
    }
    scratch_.clear();
    if (!scan_string<true>(&scratch_)) return false;
    // This view points into scratch_ and lasts only until the next key that takes this path.
    key = scratch_;
    return true;
}

bool TextReader::read_literal(std::string_view word) {
    for (char expected : word) {
        if (index_ >= text_.size()) return fail_last("EOF while parsing a value");
        // Steps first, so a mismatch is reported at the wrong byte itself. What follows the word
        // isn't looked at here: in nullx the x is left for whatever reads next.
        if (text_[index_++] != expected) return fail_last("expected ident");
    }
    return true;
}

// On failure out may hold a partly built value, so it is of use only after true.
bool TextReader::read_any(Json& out) {
    const int c = peek();
    switch (c) {
        case 'n': eat(); out = nullptr; return read_literal("ull");
        case 't': eat(); out = true; return read_literal("rue");
        case 'f': eat(); out = false; return read_literal("alse");
        case '"': {
            out = std::string();
            return read_string(out.get_ref<std::string&>());
        }
        case '[': {
            if (!enter()) return false;
            eat();
            out = Json::array();
            bool first = true;
            for (;;) {
                const int s = next_element(first);
                if (s < 0) return false;
                if (s == 0) break;
                // The slot is made first and filled in place; the nested call changes only that
                // element, so the reference stays good.
                out.push_back(nullptr);
                if (!read_any(out.back())) return false;
            }
            return end_array();
        }
        case '{': {
            if (!enter()) return false;
            eat();
            out = Json::object();
            bool first = true;
            for (;;) {
                const int s = next_member(first);
                if (s < 0) return false;
                if (s == 0) break;
                std::string key;
                if (!read_string(key) || !colon()) return false;
                // A repeated name keeps its last value.
                if (!read_any(out[key])) return false;
            }
            return end_object();
        }
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        JsonNumber number;
        if (!read_number(number)) return false;
        out = number.to_json();
        return true;
    }
    return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
}

bool TextReader::skip_value() {
    const int c = peek();
    switch (c) {
        case 'n': eat(); return read_literal("ull");
        case 't': eat(); return read_literal("rue");
        case 'f': eat(); return read_literal("alse");
        case '"': return scan_string<false>(nullptr);
        case '[': {
            if (!enter()) return false;
            eat();
            bool first = true;
            for (;;) {
                const int s = next_element(first);
                if (s < 0) return false;
                if (s == 0) break;
                if (!skip_value()) return false;
            }
            return end_array();
        }
        case '{': {
            if (!enter()) return false;
            eat();
            bool first = true;
            for (;;) {
                const int s = next_member(first);
                if (s < 0) return false;
                if (s == 0) break;
                if (!scan_string<false>(nullptr) || !colon() || !skip_value()) return false;
            }
            return end_object();
        }
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        // Parsed in full though the result is dropped, so 1e400 fails in a skipped value just as
        // in one that is read.
        JsonNumber number;
        return read_number(number);
    }
    return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
}

// A scalar is consumed so that the message can quote it and the position falls at its end; if it
// is itself malformed, that syntax fault is reported instead. Arrays and objects are named by kind
// alone, so they aren't entered. The answer is false in each case.
bool TextReader::invalid_type(std::string_view expected) {
    const int c = peek();
    Json found;
    switch (c) {
        case 'n': eat(); if (!read_literal("ull")) return false; break;
        case 't': eat(); if (!read_literal("rue")) return false; found = true; break;
        case 'f': eat(); if (!read_literal("alse")) return false; found = false; break;
        case '"': found = std::string(); if (!read_string(found.get_ref<std::string&>())) return false; break;
        case '[': found = Json::array(); break;
        case '{': found = Json::object(); break;
        default:
            if (c == '-' || is_digit(c)) {
                JsonNumber number;
                if (!read_number(number)) return false;
                found = number.to_json();
                break;
            }
            return fail_peek(c < 0 ? "EOF while parsing a value" : "expected value");
    }
    return fail_last(model::invalid_type(found, expected));
}

bool TextReader::finish() {
    // An earlier failure stays decisive even if the caller went on after it.
    if (!failure_.empty()) return false;
    if (peek() >= 0) return fail_peek("trailing characters");
    return true;
}

}  // namespace sorvel::model
