#include "ipc/transfers.hpp"

#include "command/events.hpp"
#include "command/file_dialogs.hpp"
#include "database/result_export.hpp"
#include "ipc/app_error_reply.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::ipc {

asio::awaitable<CommandOutcome> export_result(CommandContext& context, workspace::ProjectWindows& windows,
                                              std::optional<std::string> session_id, grid::ResultExportRequest request) {
    if (auto valid = grid::validate_result_export_request(request); !valid) co_return failure(std::move(valid.error()));
    auto console = workspace::find_console_session(windows, context.window_label, session_id);
    if (!console) co_return failure(std::move(console.error()));

    const std::string extension = request.format == grid::ExportFormat::json ? "json" : "csv";
    command::FileDialogRequest dialog;
    dialog.kind = command::FileDialogRequest::Kind::save_file;
    dialog.window_label = context.window_label;
    dialog.title = "Export Query Results";
    dialog.suggested_name = "result." + extension;
    dialog.filters.push_back({extension == "json" ? "JSON" : "CSV", {"*." + extension}});
    auto answer = co_await context.dialogs.show(context.runtime, std::move(dialog));
    using Outcome = command::FileDialogAnswer::Outcome;
    if (answer.outcome == Outcome::cancelled) co_return command::ReplyJson(nullptr);
    if (answer.outcome != Outcome::chosen) co_return failure(std::string(export_destination_sentence));

    const command::Events& events = context.events;
    auto target = command::EventTarget::window(context.window_label);
    grid::ProgressSink progress = [&events, target](const grid::ExportProgress& update) {
        events.emit(target, "result-export-progress", command::ReplyJson(update));
    };
    auto summary = co_await database::run_result_export(std::move(*console), std::move(request), std::move(answer.path), std::move(progress));
    if (!summary) co_return failure(std::move(summary.error()));
    co_return command::ReplyJson(*summary);
}

}  // namespace sorvel::ipc
