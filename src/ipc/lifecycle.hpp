/*
 * Declares commands that take their ReplyChannel by value and own it from then on, so the caller
 * gets its answer through the channel and not from the return.
 */
#pragma once

// The synchronous commands: they run in place on the main thread and do only
// short work.

#include <optional>
#include <string>

#include "command/command.hpp"
#include "coordination/scope.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::ReplyChannel;

void cancel_assistant(CommandContext& context, assistant::Assistant& assistant, ReplyChannel reply,
                      std::string request_id);
void cancel_result_export(CommandContext& context, workspace::ProjectWindows& windows, ReplyChannel reply,
                          std::optional<std::string> session_id, std::string export_id);
void cancel_database_tool(CommandContext& context, pg_tools::ToolOperations& tools, ReplyChannel reply,
                          std::string request_id);
// A null answer means only that quitting has started.
void request_quit(CommandContext& context, coordination::Scope scope, ReplyChannel reply);
void update_status(CommandContext& context, updates::Updates& updates, ReplyChannel reply);
// Refused unless the update phase is "ready" and the running executable is the installed one.
void install_update(CommandContext& context, coordination::Scope scope, ReplyChannel reply);
void copy_text(CommandContext& context, ReplyChannel reply, std::string text);
// The answer may come after this function has returned.
void read_text(CommandContext& context, ReplyChannel reply);

}  // namespace sorvel::ipc
