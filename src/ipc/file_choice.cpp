/*
 * Turns a dialog kind into a native file dialog and its answer into a DialogChoice. The preset
 * table supplies title, filter, suggested name and error sentence; file_dialog_request copies them
 * into a request, and choose_path shows it and maps the outcome. run_file_dialog joins the two,
 * while callers with a request of their own use choose_path directly.
 */
#include "ipc/file_choice.hpp"

#include <utility>

#include "command/runtime.hpp"

namespace sorvel::ipc {
namespace {

using Kind = command::FileDialogRequest::Kind;

struct Preset {
    Kind kind;
    const char* title;
    const char* filter_name;  // null: no filter
    std::vector<std::string> patterns;
    const char* suggested_name;  // save dialogs
    const char* unusable;
};

// The rows are indexed by the enum value and must keep the order of FileDialogKind: import_project
// is 4 and picks the fifth row. A new kind needs its row at the same position, or the index runs
// past the table.
const Preset& preset(FileDialogKind kind) {
    static const Preset presets[] = {
        {Kind::open_file, "Open SQL file", "SQL", {"*.sql"}, "", "The selected SQL file is unavailable."},
        {Kind::save_file, "Save SQL file", "SQL", {"*.sql"}, "query.sql", "The selected SQL destination is unavailable."},
        {Kind::choose_folder, "Add project SQL folder", nullptr, {}, "", "The selected SQL folder is unavailable."},
        {Kind::save_file, "Export Sorvel project", "Sorvel project", {"*.sorvel"}, "project.sorvel",
         "The project destination is unavailable."},
        {Kind::open_file, "Import Sorvel project", "Sorvel project", {"*.sorvel", "*.json"}, "",
         "The project file is unavailable."},
    };
    return presets[static_cast<std::size_t>(kind)];
}

}  // namespace

command::FileDialogRequest file_dialog_request(FileDialogKind kind, const std::string& window_label) {
    const Preset& chosen = preset(kind);
    command::FileDialogRequest request;
    request.kind = chosen.kind;
    request.window_label = window_label;
    request.title = chosen.title;
    request.suggested_name = chosen.suggested_name;
    // The folder preset has a null filter name, so its request carries no filter.
    if (chosen.filter_name) request.filters.push_back({chosen.filter_name, chosen.patterns});
    return request;
}

asio::awaitable<DialogChoice> choose_path(command::CommandContext& context, command::FileDialogRequest request,
                                          const char* unusable) {
    auto answer = co_await context.dialogs.show(context.runtime, std::move(request));
    switch (answer.outcome) {
        case command::FileDialogAnswer::Outcome::chosen: co_return std::optional(std::move(answer.path));
        case command::FileDialogAnswer::Outcome::cancelled: co_return std::nullopt;
        case command::FileDialogAnswer::Outcome::not_local: co_return std::unexpected(std::string(unusable));
    }
    // Reached only for an outcome outside the three cases, which then counts as a dismissed
    // dialog.
    co_return std::nullopt;
}

asio::awaitable<DialogChoice> run_file_dialog(command::CommandContext& context, FileDialogKind kind) {
    auto request = file_dialog_request(kind, context.window_label);
    // The sentence is a string literal in the static table, so the pointer stays valid while the
    // dialog is open.
    co_return co_await choose_path(context, std::move(request), preset(kind).unusable);
}

}  // namespace sorvel::ipc
