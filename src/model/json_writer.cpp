#include "model/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/detail/output/serializer.hpp>

#include "common/utf8.hpp"

namespace sorvel::model {
namespace {

// Handed to the sink once this much text is pending.
constexpr std::size_t sink_chunk_bytes = 256 * 1024;

// What a byte of a string needs in JSON text: nothing, an escape, or (a UTF-8
// lead byte) a check of its sequence.
enum : unsigned char { as_is, escape, multibyte };

constexpr std::array<unsigned char, 256> byte_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int b = 0; b < 0x20; ++b) kinds[b] = escape;
    kinds['"'] = escape;
    kinds['\\'] = escape;
    for (int b = 0x80; b < 0x100; ++b) kinds[b] = multibyte;
    return kinds;
}();

// Appends the string's JSON form exactly as the serializer writes it: the
// short escapes, \u00xx (lower-case) for other control characters, everything
// else (DEL and UTF-8 included) as it stands. False, with nothing appended,
// for text that is not UTF-8 (the serializer repairs that).
bool append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t mark = out.size();
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    while (p < end) {
        const unsigned char kind = byte_kinds[*p];
        if (kind == as_is) {
            ++p;
            continue;
        }
        if (kind == multibyte) {
            const auto at = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
            const std::size_t length = text::utf8_sequence_at(text, at).length;
            if (length == 0) {
                out.resize(mark);
                return false;
            }
            p += length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        switch (*p) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[*p >> 4];
                out += hex[*p & 0xf];
        }
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    out += '"';
    return true;
}

// Room for more members. The vector's own growth would copy each member whole
// (its key is const, so the pair cannot move), nested values included: every
// reply record would be copied again each time an enclosing object grows.
void grow(OrderedJson::object_t& members) {
    OrderedJson::object_t larger;
    larger.reserve(std::max<std::size_t>(4, members.size() * 2));
    for (auto& [key, member] : members) larger.emplace_back(key, std::move(member));
    members.swap(larger);
}

}  // namespace

struct JsonWriter::Serializer {
    explicit Serializer(std::string& out)
        : impl(nlohmann::detail::output_adapter<char, std::string>(out), ' ', nlohmann::detail::error_handler_t::replace) {}
    nlohmann::detail::serializer<Json> impl;
};

JsonWriter::JsonWriter(std::string& out, JsonStyle style, Sink sink)
    : out_(out), pretty_(style == JsonStyle::pretty), scratch_(std::string()),
      serializer_(std::make_unique<Serializer>(out)), sink_(std::move(sink)) {}

JsonWriter::JsonWriter(OrderedJson& value) : out_(text_), value_(&value) {}

JsonWriter::~JsonWriter() = default;

void JsonWriter::place(OrderedJson value, bool container) {
    OrderedJson* placed = nullptr;
    if (open_.empty()) {
        *value_ = std::move(value);
        placed = value_;
    } else if (open_.back()->is_object()) {
        auto& members = open_.back()->get_ref<OrderedJson::object_t&>();
        if (members.size() == members.capacity()) grow(members);
        placed = &((*open_.back())[key_] = std::move(value));
    } else {
        open_.back()->push_back(std::move(value));
        placed = &open_.back()->back();
    }
    if (container) open_.push_back(placed);
}

void JsonWriter::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

void JsonWriter::finish() {
    if (sink_ && !out_.empty()) {
        sink_(out_);
        out_.clear();
    }
}

void JsonWriter::before_value() {
    if (sink_ && out_.size() >= sink_chunk_bytes) finish();
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    if (pretty_) newline(counts_.size());
}

void JsonWriter::begin_object() {
    if (value_) return place(OrderedJson::object(), true);
    before_value();
    out_ += '{';
    counts_.push_back(0);
}

void JsonWriter::begin_array() {
    if (value_) return place(OrderedJson::array(), true);
    before_value();
    out_ += '[';
    counts_.push_back(0);
}

void JsonWriter::end_object() {
    if (value_) return open_.pop_back();
    const bool any = counts_.back() > 0;
    counts_.pop_back();
    if (pretty_ && any) newline(counts_.size());
    out_ += '}';
}

void JsonWriter::end_array() {
    if (value_) return open_.pop_back();
    const bool any = counts_.back() > 0;
    counts_.pop_back();
    if (pretty_ && any) newline(counts_.size());
    out_ += ']';
}

void JsonWriter::escaped(std::string_view text) {
    if (append_escaped(out_, text)) return;
    // Not UTF-8: the serializer writes U+FFFD for the broken bytes.
    scratch_.get_ref<std::string&>().assign(text);
    serializer_->impl.dump(scratch_, false, false, 0);
}

void JsonWriter::key(std::string_view name) {
    if (value_) {
        key_.assign(name);
        return;
    }
    before_value();
    escaped(name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::null() {
    if (value_) return place(nullptr, false);
    before_value();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    if (value_) return place(value, false);
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    if (value_) return place(value, false);
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::floating(double value) {
    if (value_) return place(std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr), false);
    before_value();
    serializer_->impl.dump(Json(value), false, false, 0);
}

void JsonWriter::string(std::string_view value) {
    if (value_) return place(std::string(value), false);
    before_value();
    escaped(value);
}

void JsonWriter::value(const Json& value) {
    if (value_) return place(OrderedJson(value), false);
    before_value();
    serializer_->impl.dump(value, pretty_, false, 2, static_cast<unsigned>(counts_.size() * 2));
}

}  // namespace sorvel::model
