/*
 * Saves result rows to a file the user picks, either by exporting a console's result through the
 * database layer or by writing CSV text the caller supplies. Both commands check their input
 * before the save dialog opens, so the user is not asked for a destination that could not be used.
 * A dismissed dialog is an ordinary reply, not a failure.
 */
#include "ipc/transfers.hpp"

#include "command/events.hpp"
#include "command/file_dialogs.hpp"
#include "command/runtime.hpp"
#include "database/result_export.hpp"
#include "grid/csv_text_export.hpp"
#include "ipc/app_error_reply.hpp"
#include "ipc/file_choice.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::ipc {

asio::awaitable<CommandOutcome> export_result(CommandContext& context, workspace::ProjectWindows& windows,
                                              std::optional<std::string> session_id, grid::ResultExportRequest request) {
    if (auto valid = grid::validate_result_export_request(request); !valid) co_return failure(std::move(valid.error()));
    auto console = workspace::find_console_session(windows, context.window_label, session_id);
    if (!console) co_return failure(std::move(console.error()));

    // Every format but json takes the csv branch. For json the dialog suggests result.json and
    // filters on *.json.
    const std::string extension = request.format == grid::ExportFormat::json ? "json" : "csv";
    command::FileDialogRequest dialog;
    dialog.kind = command::FileDialogRequest::Kind::save_file;
    dialog.window_label = context.window_label;
    dialog.title = "Export Query Results";
    dialog.suggested_name = "result." + extension;
    dialog.filters.push_back({extension == "json" ? "JSON" : "CSV", {"*." + extension}});
    auto destination = co_await choose_path(context, std::move(dialog), export_destination_sentence);
    if (!destination) co_return failure(std::move(destination.error()));
    // The outer layer holds a failure of the choice, the inner one is empty when the user
    // dismissed the dialog; that answers null.
    if (!*destination) co_return command::ReplyJson(nullptr);

    const command::Events& events = context.events;
    auto target = command::EventTarget::window(context.window_label);
    // The event sender is captured by reference, so the context must outlive the export, while the
    // target is copied into the sink.
    grid::ProgressSink progress = [&events, target](const grid::ExportProgress& update) {
        events.emit(target, "result-export-progress", command::ReplyJson(update));
    };
    auto summary = co_await database::run_result_export(std::move(*console), std::move(request), std::move(**destination), std::move(progress));
    if (!summary) co_return failure(std::move(summary.error()));
    co_return command::ReplyJson(*summary);
}

asio::awaitable<CommandOutcome> export_csv(CommandContext& context, std::string csv) {
    if (auto size = grid::check_csv_text_size(csv); !size) co_return command::fail(std::move(size.error()));
    command::FileDialogRequest dialog;
    dialog.kind = command::FileDialogRequest::Kind::save_file;
    dialog.window_label = context.window_label;
    dialog.title = "Export query results";
    dialog.suggested_name = "query-results.csv";
    dialog.filters.push_back({"CSV", {"*.csv"}});
    auto destination = co_await choose_path(context, std::move(dialog), csv_destination_sentence);
    if (!destination) co_return command::fail(std::move(destination.error()));
    if (!*destination) co_return command::ReplyJson(false);

    // The job owns its path and text, so it does not depend on this coroutine's locals while it
    // runs elsewhere.
    auto work = [path = std::move(**destination), text = std::move(csv)] { return grid::save_csv_text(path, text); };
    std::expected<void, std::string> saved;
    // Two kinds of failure meet here: an exception from running the job becomes its message, while
    // an error returned by the writer is handled after the block.
    try {
        saved = co_await command::run_blocking(context.runtime, std::move(work));
    } catch (const std::exception& error) {
        co_return command::fail(error.what());
    }
    if (!saved) co_return command::fail(std::move(saved.error()));
    co_return command::ReplyJson(true);
}

}  // namespace sorvel::ipc
