#pragma once

// The one JSON form of each workspace type. `Form<T>` reads T from JSON text
// (TextReader: positions, duplicate members, document order) or from a parsed
// value (ValueReader: members in name order, no positions) and writes it
// compact or pretty. Records, enumerations and tagged unions get their Form
// from a declarative table (record_form.hpp); this header holds the forms of
// plain values and containers, and the entry points the callers use.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/json_read.hpp"
#include "model/json_text.hpp"
#include "model/json_writer.hpp"

namespace sorvel::model {

// Reading from a value. Inside a tagged union (`content`) an over-long array
// names how many elements were taken, as in text.
struct ValueReader {
    bool content = false;
    std::string failure;

    bool fail(std::string message) {
        if (failure.empty()) failure = std::move(message);
        return false;
    }
};

template <class T>
struct Form;

// Records, unions and enumerations: defined beside each type from its table.
template <class R>
struct RecordForm {
    static bool read(TextReader& in, R& out);
    static bool read(ValueReader& in, const Json& value, R& out);
    static void write(JsonWriter& out, const R& value);
};

template <class U>
struct UnionForm {
    static bool read(TextReader& in, U& out);
    static bool read(ValueReader& in, const Json& value, U& out);
    static void write(JsonWriter& out, const U& value);
};

// The strings of an enumeration in declaration order; specialised per enum.
template <class E>
struct EnumNames;

template <class E>
    requires std::is_enum_v<E>
struct Form<E> {
    static constexpr auto& names = EnumNames<E>::names;
    static bool read(TextReader& in, E& out) {
        std::size_t index = 0;
        if (!read_enum_text(in, names, index)) return false;
        out = static_cast<E>(index);
        return true;
    }
    static bool read(ValueReader& in, const Json& value, E& out) {
        auto index = read_enum(value, names);
        if (!index) return in.fail(std::move(index.error()));
        out = static_cast<E>(*index);
        return true;
    }
    static void write(JsonWriter& out, E value) { out.string(names[static_cast<std::size_t>(value)]); }
};

template <>
struct Form<std::string> {
    static bool read(TextReader& in, std::string& out);
    static bool read(ValueReader& in, const Json& value, std::string& out);
    static void write(JsonWriter& out, const std::string& value) { out.string(value); }
};

template <>
struct Form<bool> {
    static bool read(TextReader& in, bool& out);
    static bool read(ValueReader& in, const Json& value, bool& out);
    static void write(JsonWriter& out, bool value) { out.boolean(value); }
};

template <>
struct Form<double> {
    static bool read(TextReader& in, double& out);
    static bool read(ValueReader& in, const Json& value, double& out);
    static void write(JsonWriter& out, double value) { out.floating(value); }
};

// Any JSON value, taken whole.
template <>
struct Form<Json> {
    static bool read(TextReader& in, Json& out) { return in.read_any(out); }
    static bool read(ValueReader&, const Json& value, Json& out) {
        out = value;
        return true;
    }
    static void write(JsonWriter& out, const Json& value) { out.value(value); }
};

// Unsigned integers; `Name` is the type named in messages ("u16", "usize").
template <class T, std::uint64_t Max, const char* Name>
struct UnsignedForm {
    static bool read(TextReader& in, T& out) {
        std::uint64_t value = 0;
        if (!read_unsigned_text(in, Max, Name, value)) return false;
        out = static_cast<T>(value);
        return true;
    }
    static bool read(ValueReader& in, const Json& value, T& out);
    static void write(JsonWriter& out, T value) { out.unsigned_integer(value); }
};

inline constexpr char u16_name[] = "u16";
inline constexpr char u32_name[] = "u32";
inline constexpr char u64_name[] = "u64";
inline constexpr char usize_name[] = "usize";

template <>
struct Form<std::uint16_t> : UnsignedForm<std::uint16_t, 0xffff, u16_name> {};
template <>
struct Form<std::uint32_t> : UnsignedForm<std::uint32_t, 0xffffffff, u32_name> {};
template <>
struct Form<std::uint64_t> : UnsignedForm<std::uint64_t, ~std::uint64_t{0}, u64_name> {};
// Row and column positions: the platform's word-sized integer.
using UsizeForm = UnsignedForm<std::uint64_t, ~std::uint64_t{0}, usize_name>;

template <class T, std::uint64_t Max, const char* Name>
bool UnsignedForm<T, Max, Name>::read(ValueReader& in, const Json& value, T& out) {
    auto integer = read_unsigned_up_to(value, Max, Name);
    if (!integer) return in.fail(std::move(integer.error()));
    out = static_cast<T>(*integer);
    return true;
}

// Null reads as none, anything else as T.
template <class T>
struct Form<std::optional<T>> {
    static bool read(TextReader& in, std::optional<T>& out) {
        if (in.peek() == 'n') {
            in.eat();
            out.reset();
            return in.read_literal("ull");
        }
        return Form<T>::read(in, out.emplace());
    }
    static bool read(ValueReader& in, const Json& value, std::optional<T>& out) {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        return Form<T>::read(in, value, out.emplace());
    }
    static void write(JsonWriter& out, const std::optional<T>& value) {
        if (value) Form<T>::write(out, *value);
        else out.null();
    }
};

template <class T>
struct Form<std::vector<T>> {
    static bool read(TextReader& in, std::vector<T>& out) {
        if (in.peek() != '[') return in.invalid_type("a sequence");
        if (!in.enter()) return false;
        in.eat();
        bool first = true;
        for (;;) {
            const int step = in.next_element(first);
            if (step < 0) return false;
            if (step == 0) break;
            if (!Form<T>::read(in, out.emplace_back())) return false;
        }
        return in.end_array();
    }
    static bool read(ValueReader& in, const Json& value, std::vector<T>& out) {
        if (!value.is_array()) return in.fail(model::invalid_type(value, "a sequence"));
        out.reserve(value.size());
        for (const auto& element : value) {
            if (!Form<T>::read(in, element, out.emplace_back())) return false;
        }
        return true;
    }
    static void write(JsonWriter& out, const std::vector<T>& value) {
        out.begin_array();
        for (const auto& element : value) Form<T>::write(out, element);
        out.end_array();
    }
};

// Maps keyed by text; a repeated key keeps its last value.
template <class T>
struct Form<std::map<std::string, T>> {
    static bool read(TextReader& in, std::map<std::string, T>& out) {
        if (in.peek() != '{') return in.invalid_type("a map");
        if (!in.enter()) return false;
        in.eat();
        bool first = true;
        std::string key;
        for (;;) {
            const int step = in.next_member(first);
            if (step < 0) return false;
            if (step == 0) break;
            key.clear();
            if (!in.read_string(key) || !in.colon()) return false;
            T& slot = out[key];
            slot = T{};
            if (!Form<T>::read(in, slot)) return false;
        }
        return in.end_object();
    }
    static bool read(ValueReader& in, const Json& value, std::map<std::string, T>& out) {
        if (!value.is_object()) return in.fail(model::invalid_type(value, "a map"));
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!Form<T>::read(in, it.value(), out[it.key()])) return false;
        }
        return true;
    }
    static void write(JsonWriter& out, const std::map<std::string, T>& value) {
        out.begin_object();
        for (const auto& [key, element] : value) {
            out.key(key);
            Form<T>::write(out, element);
        }
        out.end_object();
    }
};

// Maps keyed by row position: the key is a number in quotes.
bool read_row_key(TextReader& in, std::uint64_t& key);
bool read_row_key(ValueReader& in, const std::string& key, std::uint64_t& out);

template <class T>
struct Form<std::map<std::uint64_t, T>> {
    static bool read(TextReader& in, std::map<std::uint64_t, T>& out) {
        if (in.peek() != '{') return in.invalid_type("a map");
        if (!in.enter()) return false;
        in.eat();
        bool first = true;
        for (;;) {
            const int step = in.next_member(first);
            if (step < 0) return false;
            if (step == 0) break;
            std::uint64_t key = 0;
            if (!read_row_key(in, key) || !in.colon()) return false;
            T& slot = out[key];
            slot = T{};
            if (!Form<T>::read(in, slot)) return false;
        }
        return in.end_object();
    }
    static bool read(ValueReader& in, const Json& value, std::map<std::uint64_t, T>& out) {
        if (!value.is_object()) return in.fail(model::invalid_type(value, "a map"));
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::uint64_t key = 0;
            if (!read_row_key(in, it.key(), key)) return false;
            if (!Form<T>::read(in, it.value(), out[key])) return false;
        }
        return true;
    }
    static void write(JsonWriter& out, const std::map<std::uint64_t, T>& value) {
        out.begin_object();
        for (const auto& [key, element] : value) {
            out.key(std::to_string(key));
            Form<T>::write(out, element);
        }
        out.end_object();
    }
};

// Entry points.

template <class T>
ReadResult<T> read_json_text(std::string_view text) {
    TextReader in(text);
    T out{};
    if (!Form<T>::read(in, out) || !in.finish()) return std::unexpected(in.failure());
    return out;
}

// Text given as bytes (a file's contents, a package member); it must be UTF-8.
template <class T>
ReadResult<T> read_json_bytes(std::span<const unsigned char> bytes) {
    return read_json_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <class T>
ReadResult<T> read_json_value(const Json& value) {
    ValueReader in;
    T out{};
    if (!Form<T>::read(in, value, out)) return std::unexpected(std::move(in.failure));
    return out;
}

template <class T>
void write_json(JsonWriter& out, const T& value) {
    Form<T>::write(out, value);
}

// Writes in chunks to `sink` (a file being written), holding little text at a time.
template <class T>
void write_json(const T& value, JsonStyle style, const JsonWriter::Sink& sink) {
    std::string buffer;
    JsonWriter out(buffer, style, sink);
    Form<T>::write(out, value);
    out.finish();
}

template <class T>
std::string write_json(const T& value, JsonStyle style) {
    std::string text;
    JsonWriter out(text, style);
    Form<T>::write(out, value);
    return text;
}

// The record as an ordered JSON value: the members keep their declared order
// (command replies). The writer replaces invalid UTF-8, so the text parses.
template <class T>
nlohmann::ordered_json to_ordered_json_value(const T& value) {
    return nlohmann::ordered_json::parse(write_json(value, JsonStyle::compact));
}

// The record as a JSON value (MCP answers): same omissions, members then in
// ascending name order as a JSON value keeps them.
template <class T>
Json to_json_value(const T& value) {
    Json out;
    const std::string text = write_json(value, JsonStyle::compact);
    TextReader in(text);
    in.read_any(out);
    return out;
}

}  // namespace sorvel::model
