#pragma once

// The IPC entry: messages from a window's page, checked and handed to the command handler, and their replies.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "command/app_config.hpp"
#include "command/command.hpp"

namespace sorvel::shell {

// Sends one reply to the page that made call `id`. Called from any thread.
using PageReply = std::function<void(std::uint64_t id, command::CommandOutcome outcome)>;

// One message from a window's page, {cmd, id, args, key}: dropped (one line on
// standard error, no reply) when malformed or without this run's key; refused
// with "Command {} not allowed by ACL" for a name outside the grant or a window
// the grant does not name; otherwise handed to the command handler.
// Runs on the main thread. False when the message was dropped: `reply` is never called.
//
// With `automation` (the end-to-end harness started the program) the page may
// also call "automation_echo" {bytes}, which answers a string of that many
// bytes: the benchmarks measure the bridge with it. No other run has it.
bool route_ipc_message(const command::AppConfig& config, const command::CommandHandler& handler,
                       std::string_view invoke_key, const std::string& window_label,
                       std::string_view message, const PageReply& reply, bool automation = false);

// A message to the window handler, {action: "destroy", key}: true only with
// this run's key. The page sends it once it has agreed to close its window.
bool window_message_allowed(const nlohmann::json& message, std::string_view invoke_key);

// The command name as it may appear in a log line: printable, bounded.
std::string loggable_name(std::string_view name);

}  // namespace sorvel::shell
