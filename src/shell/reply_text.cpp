/*
 * Walks a reply value recursively and appends its JSON text to one growing string, handling
 * objects, arrays and plain strings itself. Everything else, including object keys, goes through
 * the library's serializer.
 */
#include "shell/reply_text.hpp"

#include <algorithm>

namespace sorvel::shell {
namespace {

// The two quotes use part of this, which leaves 14 characters for what the caller appends.
constexpr std::size_t reply_closing_room = 16;

// Accepts just the characters that JSON can carry unescaped in a single byte; an empty string
// passes too.
bool plain_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
}

// An indent of -1 gives compact output, and the replace handler puts U+FFFD where strict handling
// would throw on invalid UTF-8.
void append_general(std::string& out, const command::ReplyJson& value) {
    out += value.dump(-1, ' ', false, command::ReplyJson::error_handler_t::replace);
}

}  // namespace

void append_reply_json(std::string& out, const command::ReplyJson& value) {
    switch (value.type()) {
        case command::ReplyJson::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                // Keys may need escaping as well, so they are wrapped as string values.
                append_general(out, command::ReplyJson(key));
                out += ':';
                append_reply_json(out, member);
            }
            out += '}';
            return;
        }
        case command::ReplyJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append_reply_json(out, element);
            }
            out += ']';
            return;
        }
        case command::ReplyJson::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (!plain_ascii(text)) return append_general(out, value);
            // Room for the quotes and the caller's closing characters: appending
            // them must not move a large reply to a buffer twice its size.
            out.reserve(out.size() + text.size() + reply_closing_room);
            out += '"';
            out += text;
            out += '"';
            return;
        }
        default:
            append_general(out, value);
    }
}

}  // namespace sorvel::shell
