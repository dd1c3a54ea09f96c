#include "ipc/lifecycle.hpp"

#include <filesystem>
#include <memory>

#include "app/application.hpp"
#include "app/command_runner.hpp"
#include "app/coordination.hpp"
#include "app/window_consoles.hpp"
#include "assistant/requests.hpp"
#include "pg_tools/tool_operations.hpp"
#include "shell/clipboard.hpp"
#include "updates/install_location.hpp"
#include "updates/status.hpp"

namespace sorvel::ipc {
namespace {

constexpr std::size_t copy_text_limit = 30'000'000;  // bytes, inclusive
constexpr const char* copy_too_large = "This selection is too large to copy.";
constexpr const char* copy_failed = "The selection could not be copied to the clipboard.";
constexpr std::size_t read_text_limit = 2'097'152;  // bytes, inclusive
constexpr const char* read_failed = "Could not read text from the clipboard.";
constexpr const char* read_too_large = "Clipboard text exceeds the 2 MiB limit.";

constexpr const char* status_unavailable = "The update status is unavailable.";
constexpr const char* not_downloaded = "Download and verify the update before installing it.";
constexpr const char* path_unavailable = "The running application path is unavailable.";

}  // namespace

void cancel_assistant(CommandContext& context, ReplyChannel reply, std::string request_id) {
    assistant::cancel_request(context.app.state().assistant, context.window_label, request_id);
    reply.send(app::ReplyJson(nullptr));
}

void cancel_result_export(CommandContext& context, ReplyChannel reply, std::optional<std::string> session_id,
                          std::string export_id) {
    reply.send(app::cancel_console_export(context.app, context.window_label, session_id, export_id));
}

void cancel_database_tool(CommandContext& context, ReplyChannel reply, std::string request_id) {
    reply.send(app::ReplyJson(
        pg_tools::cancel_tool_operation(context.app.state().tool_operations, context.window_label, request_id)));
}

void request_quit(CommandContext& context, ReplyChannel reply) {
    auto id = app::start_coordination(context.app, app::CoordinationKind::quit);
    if (!id) return reply.send(app::fail(std::move(id.error())));
    app::spawn_coordination_timeout(context.app, *id, app::CoordinationKind::quit);
    reply.send(app::ReplyJson(nullptr));
}

void update_status(CommandContext& context, ReplyChannel reply) {
    reply.send(app::ReplyJson(updates::update_status_snapshot(context.app.state().updates)));
}

void install_update(CommandContext& context, ReplyChannel reply) {
    auto& app = context.app;
    updates::UpdateStatus preparing;
    {
        auto status = app.state().updates.status.lock();
        if (!status) return reply.send(app::fail(status_unavailable));
        if ((*status)->phase != "ready") return reply.send(app::fail(not_downloaded));
        std::error_code error;
        const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || running.empty()) return reply.send(app::fail(path_unavailable));
        if (!updates::same_executable_path(running.string(), updates::installed_executable())) {
            return reply.send(app::fail(updates::outside_install_folder()));
        }
        (*status)->phase = "preparing";
        (*status)->error.reset();
        (*status)->revision += 1;
        preparing = **status;
    }
    app::emit_update_status(app, preparing);
    auto id = app::start_coordination(app, app::CoordinationKind::update);
    if (!id) {
        app::fail_update(app, app::installation_canceled, true);
        return reply.send(app::fail(std::move(id.error())));
    }
    app::spawn_coordination_timeout(app, *id, app::CoordinationKind::update);
    reply.send(app::ReplyJson(nullptr));
}

void copy_text(CommandContext&, ReplyChannel reply, std::string text) {
    if (text.size() > copy_text_limit) return reply.send(app::fail(copy_too_large));
    if (!shell::write_clipboard_text(std::move(text))) return reply.send(app::fail(copy_failed));
    reply.send(app::ReplyJson(nullptr));
}

void read_text(CommandContext&, ReplyChannel reply) {
    // The answer leaves when the clipboard's owner has sent its text.
    auto waiting = std::make_shared<ReplyChannel>(std::move(reply));
    shell::read_clipboard_text([waiting](std::optional<std::string> text) {
        if (!text) return waiting->send(app::fail(read_failed));
        if (text->size() > read_text_limit) return waiting->send(app::fail(read_too_large));
        waiting->send(app::ReplyJson(std::move(*text)));
    });
}

}  // namespace sorvel::ipc
