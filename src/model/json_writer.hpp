#pragma once

// Writing records as JSON text: compact (no whitespace between tokens) or
// pretty (one member or element per line, two-space indent, "[]" and "{}" for
// empty containers, no final line break). Structure is laid out here; strings,
// numbers and whole JSON values go through nlohmann/json's serializer. The
// same writer builds a JSON value instead (members in written order) for
// replies, which travel as values.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_read.hpp"

namespace sorvel::model {

enum class JsonStyle { compact, pretty };

class JsonWriter {
public:
    // Text is appended to `out`. With a sink, `out` is handed to it and emptied
    // whenever it holds a chunk's worth, and at `finish`.
    using Sink = std::function<void(std::string_view)>;
    JsonWriter(std::string& out, JsonStyle style, Sink sink = {});
    // Builds `value` instead of text.
    explicit JsonWriter(OrderedJson& value);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void floating(double value);  // not finite: null
    void string(std::string_view value);
    void value(const Json& value);
    void finish();

private:
    struct Serializer;
    void before_value();
    // Value building: places `value` where the next one goes; containers stay open.
    void place(OrderedJson value, bool container);
    void newline(std::size_t depth);
    void escaped(std::string_view text);

    std::string text_;  // unused when building a value
    std::string& out_;
    OrderedJson* value_ = nullptr;
    std::vector<OrderedJson*> open_;  // the containers being built, innermost last
    std::string key_;
    bool pretty_ = false;
    std::vector<std::size_t> counts_;  // members or elements written per open container
    bool after_key_ = false;
    Json scratch_;
    std::unique_ptr<Serializer> serializer_;
    Sink sink_;
};

}  // namespace sorvel::model
