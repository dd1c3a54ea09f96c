/*
 * Carries out short commands and answers through a ReplyChannel instead of a return value; a
 * refusal is sent and ends the function in one statement. Quitting and installing an update both
 * start a coordination, arm a timeout for its id and then reply, so their null answer means that
 * the process has begun, not that it is done. Clipboard text is limited in size in both
 * directions.
 */
#include "ipc/lifecycle.hpp"

#include <filesystem>
#include <memory>

#include "coordination/coordination.hpp"
#include "database/console_cancel.hpp"
#include "ipc/app_error_reply.hpp"
#include "workspace/console_registry.hpp"
#include "assistant/requests.hpp"
#include "pg_tools/tool_operations.hpp"
#include "shell/clipboard.hpp"
#include "updates/install_location.hpp"
#include "updates/status.hpp"

namespace sorvel::ipc {
namespace {

// Compared with size(), which counts bytes and not characters: exactly 30,000,000 bytes still
// pass, one more is refused.
constexpr std::size_t copy_text_limit = 30'000'000;  // bytes, inclusive
constexpr const char* copy_too_large = "This selection is too large to copy.";
constexpr const char* copy_failed = "The selection could not be copied to the clipboard.";
// 2 x 1024 x 1024. The sentence for oversized text names this limit in words, so the two must
// change together.
constexpr std::size_t read_text_limit = 2'097'152;  // bytes, inclusive
constexpr const char* read_failed = "Could not read text from the clipboard.";
constexpr const char* read_too_large = "Clipboard text exceeds the 2 MiB limit.";

constexpr const char* status_unavailable = "The update status is unavailable.";
constexpr const char* not_downloaded = "Download and verify the update before installing it.";
constexpr const char* path_unavailable = "The running application path is unavailable.";

}  // namespace

// The answer is null whatever the cancel call found. The window label goes along with the request
// id.
void cancel_assistant(CommandContext& context, assistant::Assistant& assistant, ReplyChannel reply,
                      std::string request_id) {
    assistant::cancel_request(assistant, context.window_label, request_id);
    reply.send(command::ReplyJson(nullptr));
}

void cancel_result_export(CommandContext& context, workspace::ProjectWindows& windows, ReplyChannel reply,
                          std::optional<std::string> session_id, std::string export_id) {
    auto console = workspace::find_console_session(windows, context.window_label, session_id);
    if (!console) return reply.send(failure(std::move(console.error())));
    auto cancelled = database::cancel_console_export(*console, export_id);
    if (!cancelled) return reply.send(failure(std::move(cancelled.error())));
    // Carries the value the cancel call returned, so the caller learns more than that the command
    // ran.
    reply.send(command::ReplyJson(*cancelled));
}

void cancel_database_tool(CommandContext& context, pg_tools::ToolOperations& tools, ReplyChannel reply,
                          std::string request_id) {
    reply.send(command::ReplyJson(pg_tools::cancel_tool_operation(tools, context.window_label, request_id)));
}

void request_quit(CommandContext&, coordination::Scope scope, ReplyChannel reply) {
    auto id = coordination::start_coordination(scope, coordination::CoordinationKind::quit);
    if (!id) return reply.send(command::fail(std::move(id.error())));
    // Needs the id from the start, so a refused start arms no timeout.
    coordination::spawn_coordination_timeout(scope, *id, coordination::CoordinationKind::quit);
    reply.send(command::ReplyJson(nullptr));
}

void update_status(CommandContext&, updates::Updates& updates, ReplyChannel reply) {
    reply.send(model::write_json_value(updates::update_status_snapshot(updates)));
}

// Moves the status from "ready" to "preparing" before anything else starts. As test and change
// happen under one lock, a second call finds "preparing" and is refused.
void install_update(CommandContext&, coordination::Scope scope, ReplyChannel reply) {
    // A copy taken under the lock, so the status can be sent out after the lock is released.
    updates::UpdateStatus preparing;
    {
        auto status = scope.updates.status.lock();
        if (!status) return reply.send(command::fail(status_unavailable));
        if ((*status)->phase != "ready") return reply.send(command::fail(not_downloaded));
        std::error_code error;
        // The kernel's link to the running executable, which does not depend on how the program
        // was started.
        const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || running.empty()) return reply.send(command::fail(path_unavailable));
        // All refusals come before the first change, so the status stays "ready" after each of
        // them.
        if (!updates::same_executable_path(running.string(), updates::installed_executable())) {
            return reply.send(command::fail(updates::outside_install_folder()));
        }
        (*status)->phase = "preparing";
        (*status)->error.reset();
        (*status)->revision += 1;
        // Copied after the revision is raised, so what is sent out carries the new number.
        preparing = **status;
    }
    coordination::emit_update_status(scope, preparing);
    auto id = coordination::start_coordination(scope, coordination::CoordinationKind::update);
    // The status already says "preparing", so a refused start has to be reported through
    // fail_update before the reply.
    if (!id) {
        coordination::fail_update(scope, coordination::installation_canceled, true);
        return reply.send(command::fail(std::move(id.error())));
    }
    coordination::spawn_coordination_timeout(scope, *id, coordination::CoordinationKind::update);
    reply.send(command::ReplyJson(nullptr));
}

void copy_text(CommandContext&, ReplyChannel reply, std::string text) {
    // Checked before the text is moved away to the clipboard.
    if (text.size() > copy_text_limit) return reply.send(command::fail(copy_too_large));
    if (!shell::write_clipboard_text(std::move(text))) return reply.send(command::fail(copy_failed));
    reply.send(command::ReplyJson(nullptr));
}

void read_text(CommandContext&, ReplyChannel reply) {
    // The answer leaves when the clipboard's owner has sent its text.
    auto waiting = std::make_shared<ReplyChannel>(std::move(reply));
    // The callback shares ownership of the channel, which therefore outlives this function. No
    // value means that the read failed, whereas an empty string is a valid text and is sent as
    // such.
    shell::read_clipboard_text([waiting](std::optional<std::string> text) {
        if (!text) return waiting->send(command::fail(read_failed));
        if (text->size() > read_text_limit) return waiting->send(command::fail(read_too_large));
        waiting->send(command::ReplyJson(std::move(*text)));
    });
}

}  // namespace sorvel::ipc
