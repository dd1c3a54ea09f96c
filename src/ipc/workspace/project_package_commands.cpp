/*
 * Moves a project between the application and a package file picked by the user. Export validates
 * and encodes first, then asks for a destination and writes; import asks for a file, then reads it
 * and answers with its JSON. In both, the dialog and file work share one try block, and an
 * optional result left empty marks work that was cut short by an exception.
 */
#include "ipc/workspace/project_package_commands.hpp"

#include <exception>
#include <optional>

#include "command/runtime.hpp"
#include "ipc/file_choice.hpp"
#include "model/json_form.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> export_project_package(command::CommandContext& context,
                                                                workspace::PortableProject package) {
    // Validation and encoding come before the dialog, so a package that cannot be exported is
    // refused without asking for a file.
    auto validated = workspace::validate_portable_project(std::move(package));
    if (!validated) co_return command::fail(validated.error());
    auto text = workspace::encode_project_package(*validated);
    if (!text) co_return command::fail(text.error());

    // Three states: empty after an exception, an error when the write was refused, and true once
    // written. Dismissing the dialog returns earlier and never sets it.
    std::optional<std::expected<bool, std::string>> result;
    try {
        auto choice = co_await run_file_dialog(context, FileDialogKind::export_project);
        if (!choice) co_return command::fail(choice.error());
        if (!*choice) co_return command::ReplyJson(false);
        // The path and the encoded bytes are moved into the task, which then owns them; neither is
        // used here again.
        auto write = [destination = std::move(**choice), bytes = std::move(*text)]() -> std::expected<bool, std::string> {
            auto written = workspace::export_project_package_task(destination, bytes);
            if (!written) return std::unexpected(written.error());
            return true;
        };
        result = co_await command::run_blocking(context.runtime, std::move(write));
    } catch (const std::exception&) {
    }
    if (!result) co_return command::fail("Project export could not finish.");
    if (!*result) co_return command::fail(result->error());
    co_return command::ReplyJson(true);
}

asio::awaitable<command::CommandOutcome> import_project_package(command::CommandContext& context) {
    std::optional<std::expected<workspace::PortableProject, std::string>> result;
    try {
        auto choice = co_await run_file_dialog(context, FileDialogKind::import_project);
        if (!choice) co_return command::fail(choice.error());
        // The outer check handles a dialog that failed, this one a dialog that was dismissed,
        // which counts as success with null.
        if (!*choice) co_return command::ReplyJson(nullptr);
        auto read = [chosen = std::move(**choice)] { return workspace::import_project_package_task(chosen); };
        result = co_await command::run_blocking(context.runtime, std::move(read));
    } catch (const std::exception&) {
    }
    if (!result) co_return command::fail("Project import could not finish.");
    // The reader's own message is kept; the fixed sentence above is only for an exception.
    if (!*result) co_return command::fail(result->error());
    co_return command::ReplyJson::parse(model::write_json(**result, model::JsonStyle::compact));
}

}  // namespace sorvel::ipc
