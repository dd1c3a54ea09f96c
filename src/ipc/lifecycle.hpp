#pragma once

// The synchronous commands: they run in place on the main thread and do only
// short work.

#include <optional>
#include <string>

#include "app/command.hpp"

namespace sorvel::ipc {

using app::CommandContext;
using app::ReplyChannel;

void cancel_assistant(CommandContext& context, ReplyChannel reply, std::string request_id);
void cancel_result_export(CommandContext& context, ReplyChannel reply, std::optional<std::string> session_id,
                          std::string export_id);
void cancel_database_tool(CommandContext& context, ReplyChannel reply, std::string request_id);
void request_quit(CommandContext& context, ReplyChannel reply);
void update_status(CommandContext& context, ReplyChannel reply);
void install_update(CommandContext& context, ReplyChannel reply);
void copy_text(CommandContext& context, ReplyChannel reply, std::string text);
void read_text(CommandContext& context, ReplyChannel reply);

}  // namespace sorvel::ipc
