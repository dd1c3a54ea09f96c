#include "ipc/lifecycle.hpp"

#include "app/application.hpp"
#include "app/command_runner.hpp"
#include "updates/status.hpp"

namespace sorvel::ipc {

void cancel_assistant(CommandContext& context, ReplyChannel reply, std::string) {
    app::not_available_in_place(context, std::move(reply));
}

void cancel_result_export(CommandContext& context, ReplyChannel reply, std::optional<std::string>, std::string) {
    app::not_available_in_place(context, std::move(reply));
}

void cancel_database_tool(CommandContext& context, ReplyChannel reply, std::string) {
    app::not_available_in_place(context, std::move(reply));
}

void request_quit(CommandContext& context, ReplyChannel reply) {
    app::not_available_in_place(context, std::move(reply));
}

void update_status(CommandContext& context, ReplyChannel reply) {
    reply.send(app::ReplyJson(updates::update_status_snapshot(context.app.state().updates)));
}

void install_update(CommandContext& context, ReplyChannel reply) {
    app::not_available_in_place(context, std::move(reply));
}

void copy_text(CommandContext& context, ReplyChannel reply, std::string) {
    app::not_available_in_place(context, std::move(reply));
}

void read_text(CommandContext& context, ReplyChannel reply) {
    app::not_available_in_place(context, std::move(reply));
}

}  // namespace sorvel::ipc
