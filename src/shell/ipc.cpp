#include "shell/ipc.hpp"

#include <algorithm>
#include <cstdio>

#include <openssl/crypto.h>


namespace sorvel::shell {
namespace {

constexpr std::size_t loggable_name_limit = 64;

bool keys_match(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

void drop(std::string_view why, std::string_view name) {
    std::fprintf(stderr, "Sorvel dropped an IPC call %s: %s\n", loggable_name(name).c_str(), std::string(why).c_str());
}

constexpr std::uint64_t echo_limit = 256ull * 1024 * 1024;

void echo(const nlohmann::json& message, std::uint64_t call_id, const PageReply& reply) {
    const auto args = message.find("args");
    std::uint64_t bytes = 0;
    if (args != message.end() && args->is_object() && args->contains("bytes") && (*args)["bytes"].is_number_unsigned()) {
        bytes = std::min((*args)["bytes"].get<std::uint64_t>(), echo_limit);
    }
    reply(call_id, command::ReplyJson(std::string(bytes, 'x')));
}

}  // namespace

std::string loggable_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, loggable_name_limit)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        out += plain ? c : '?';
    }
    if (name.size() > loggable_name_limit) out += "...";
    return out.empty() ? "(unnamed)" : out;
}

void route_ipc_message(const command::AppConfig& config, const command::CommandHandler& handler,
                       std::string_view invoke_key, const std::string& window_label,
                       std::string_view message, const PageReply& reply, bool automation) {
    const auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object()) return drop("that is not a JSON object", "");
    const auto cmd = parsed.find("cmd");
    const auto id = parsed.find("id");
    const auto key = parsed.find("key");
    if (cmd == parsed.end() || !cmd->is_string() || id == parsed.end() || !id->is_number_unsigned()) {
        return drop("without a command name and call id", "");
    }
    const auto& name = cmd->get_ref<const std::string&>();
    // The payload can carry passwords: only the name is ever logged.
    if (key == parsed.end() || !key->is_string() || !keys_match(key->get_ref<const std::string&>(), invoke_key)) {
        return drop("without this run's invoke key", name);
    }
    const auto call_id = id->get<std::uint64_t>();
    if (automation && name == "automation_echo") return echo(parsed, call_id, reply);
    if (!handler.known(name) || !command::window_is_granted(config, window_label)) {
        reply(call_id, command::fail("Command " + name + " not allowed by ACL"));
        return;
    }
    command::CommandCall call;
    call.name = name;
    const auto args = parsed.find("args");
    call.payload = args == parsed.end() ? nlohmann::json::object() : *args;
    call.window_label = window_label;
    call.reply = command::ReplyChannel([reply, call_id](command::CommandOutcome outcome) { reply(call_id, std::move(outcome)); });
    if (!handler.invoke(call)) {
        call.reply.send(command::fail("Command " + name + " not found"));
    }
}

}  // namespace sorvel::shell
