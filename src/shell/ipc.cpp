/*
 * Decides whether a page's message may run and sends the answer back under the message's call id.
 * The checks go from parsing to shape, invoke key, window grant and finally the handler, each
 * relying on the ones before. A false result means the message was logged and dropped without a
 * reply, since it had no usable id or had not proved the key. A true result means it was answered
 * or handed on, even when the answer is an error.
 */
#include "shell/ipc.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <openssl/crypto.h>


namespace sorvel::shell {
namespace {

constexpr std::size_t loggable_name_limit = 64;
constexpr const char* unpaired_surrogate =
    "The request contains a broken Unicode character (an unpaired surrogate). Remove it and try again.";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    // This one length test covers all six characters, and lets callers ask about a position past
    // the end.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i])) return -1;
        // Digits sort below letters, so one comparison separates them. Setting bit 0x20 folds
        // case: 'D' becomes 'd', and 'd' - 'a' + 10 is 13.
        unit = unit * 16 + (text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
    }
    return unit;
}

// The message with every escaped surrogate that has no partner replaced by
// U+FFFD, or nothing when it has none. A page's strings may hold such halves;
// JSON readers refuse them.
std::optional<std::string> with_surrogates_replaced(std::string_view text) {
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        const int unit = escaped_unit(text, i);
        // The -1 for "no escape here" also lands in this branch, so ordinary text is copied one
        // character at a time.
        if (unit < 0xD800 || unit > 0xDFFF) {
            out += text[i++];
            continue;
        }
        const int next = escaped_unit(text, i + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 12;
            continue;
        }
        out += "\\uFFFD";
        replaced = true;
        i += 6;
    }
    if (!replaced) return std::nullopt;
    return out;
}

// The sizes must agree first, because the comparison reads the same count from both sides. Its
// time does not depend on where the bytes differ. An empty expected key matches nothing.
bool keys_match(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Returns false so that a caller can log and leave in one statement. The name goes through
// loggable_name, so a line break in it cannot split the log entry.
bool drop(std::string_view why, std::string_view name) {
    std::fprintf(stderr, "Sorvel dropped an IPC call %s: %s\n", loggable_name(name).c_str(), std::string(why).c_str());
    return false;
}

constexpr std::uint64_t echo_limit = 256ull * 1024 * 1024;

void echo(const nlohmann::json& message, std::uint64_t call_id, const PageReply& reply) {
    const auto args = message.find("args");
    std::uint64_t bytes = 0;
    // A missing, negative or non-numeric count leaves bytes at 0, and larger counts are cut to
    // echo_limit to bound the allocation.
    if (args != message.end() && args->is_object() && args->contains("bytes") && (*args)["bytes"].is_number_unsigned()) {
        bytes = std::min((*args)["bytes"].get<std::uint64_t>(), echo_limit);
    }
    reply(call_id, command::ReplyJson(std::string(bytes, 'x')));
}

}  // namespace

bool window_message_allowed(const nlohmann::json& message, std::string_view invoke_key) {
    if (!message.is_object()) return false;
    const auto action = message.find("action");
    const auto key = message.find("key");
    // The order of these tests matters: get_ref throws on a value that is not a string.
    return action != message.end() && action->is_string() && *action == "destroy" && key != message.end() &&
           key->is_string() && keys_match(key->get_ref<const std::string&>(), invoke_key);
}

std::string loggable_name(std::string_view name) {
    std::string out;
    // Cuts before replacing, so a name of 70 plain characters gives its first 64 and "...".
    for (char c : name.substr(0, loggable_name_limit)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        out += plain ? c : '?';
    }
    if (name.size() > loggable_name_limit) out += "...";
    return out.empty() ? "(unnamed)" : out;
}

bool route_ipc_message(const command::AppConfig& config, const command::CommandHandler& handler,
                       std::string_view invoke_key, const std::string& window_label,
                       std::string_view message, const PageReply& reply, bool automation) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    // A string with half a surrogate pair: the call is answered with a sentence, never run.
    bool broken_text = false;
    if (parsed.is_discarded()) {
        // Tried only after a failed parse, so a sound message is read once. The repaired text
        // serves to find the id and key needed for an answer.
        if (auto repaired = with_surrogates_replaced(message)) {
            parsed = nlohmann::json::parse(*repaired, nullptr, false);
            broken_text = true;
        }
    }
    // A message that still does not parse is caught here too, as a discarded value is not an
    // object.
    if (!parsed.is_object()) return drop("that is not a JSON object", "");
    const auto cmd = parsed.find("cmd");
    const auto id = parsed.find("id");
    const auto key = parsed.find("key");
    // The id must be a non-negative integer: -1 and 1.5 are both dropped.
    if (cmd == parsed.end() || !cmd->is_string() || id == parsed.end() || !id->is_number_unsigned()) {
        return drop("without a command name and call id", "");
    }
    const auto& name = cmd->get_ref<const std::string&>();
    // The payload can carry passwords: only the name is ever logged.
    if (key == parsed.end() || !key->is_string() || !keys_match(key->get_ref<const std::string&>(), invoke_key)) {
        return drop("without this run's invoke key", name);
    }
    const auto call_id = id->get<std::uint64_t>();
    if (broken_text) {
        reply(call_id, command::fail(unpaired_surrogate));
        return true;
    }
    // Comes before the grant check, so under automation a window without a grant can use it, but
    // the key is still required.
    if (automation && name == "automation_echo") {
        echo(parsed, call_id, reply);
        return true;
    }
    if (!handler.known(name) || !command::window_is_granted(config, window_label)) {
        reply(call_id, command::fail("Command " + name + " not allowed by ACL"));
        return true;
    }
    command::CommandCall call;
    call.name = name;
    // The message is done with: its arguments move into the call, never copied.
    const auto args = parsed.find("args");
    // Missing arguments become an empty object. Moving them out leaves the command text in parsed
    // untouched, so name stays valid below.
    call.payload = args == parsed.end() ? nlohmann::json::object() : std::move(*args);
    call.window_label = window_label;
    // The channel holds copies of reply and the id, so the answer may come after this function has
    // returned.
    call.reply = command::ReplyChannel([reply, call_id](command::CommandOutcome outcome) { reply(call_id, std::move(outcome)); });
    // When the handler does not take the call, the answer is sent here, or the page's promise
    // would stay pending.
    if (!handler.invoke(call)) {
        call.reply.send(command::fail("Command " + name + " not found"));
    }
    return true;
}

}  // namespace sorvel::shell
