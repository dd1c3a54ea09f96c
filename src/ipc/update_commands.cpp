/*
 * Runs update checks and downloads, and gathers a diagnostics report that is either returned or
 * saved to a file. The update commands build an updater per call from the coordination scope and
 * the application's configuration, so state that must last between calls lives in the scope. The
 * report joins the system's release text, the model catalogue and the local assistant's status,
 * and is still produced when the first or last of these cannot be read.
 */
#include "ipc/update_commands.hpp"

#include <fstream>
#include <iterator>

#include "assistant/state.hpp"
#include "command/app_config.hpp"
#include "command/file_dialogs.hpp"
#include "coordination/coordination.hpp"
#include "diagnostics/report.hpp"
#include "local_model/status.hpp"
#include "platform/paths.hpp"
#include "secret_sources/broker_image.hpp"
#include "updates/install_location.hpp"
#include "updates/updater.hpp"

namespace sorvel::ipc {
namespace {

// The callback captures the scope by value because it outlives this function's parameters; each
// status it receives is passed on to coordination.
updates::Updater updater_for(const command::CommandContext& context, coordination::Scope scope) {
    return {scope.runtime,
            scope.updates,
            [scope](const updates::UpdateStatus& status) { coordination::emit_update_status(scope, status); },
            updates::UpdaterSettings{context.config.updater.endpoint, context.config.updater.public_key, {}},
            secret_sources::broker_image(),
            std::string(updates::install_prefix)};
}

command::CommandOutcome status_reply(std::expected<updates::UpdateStatus, std::string> status) {
    if (!status) return command::fail(std::move(status.error()));
    return command::ReplyJson(model::write_json_value(*status));
}

// Returns the whole text with its line breaks, or nothing when the file cannot be opened, so the
// report can tell a missing file from an empty one.
std::optional<std::string> os_release_text() {
    std::ifstream in{std::string(diagnostics::os_release_file)};
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local assistant's status, as the assistant reports it to the windows.
std::optional<diagnostics::AssistantFacts> assistant_facts(LocalModelParts parts, const std::string& identifier) {
    auto status = local_model::assistant_status_snapshot(parts.models, parts.assistant,
                                                         platform::application_data_directory(identifier));
    // No snapshot means no facts at all, not facts with zeros.
    if (!status) return std::nullopt;
    diagnostics::AssistantFacts facts{status->busy, status->memory_gb, {}};
    for (const auto& model : status->models) {
        // The values are matched by position, so ready, present and downloaded must stay in the
        // order the target struct declares them.
        facts.models.push_back({model.spec.id, model.ready, model.present, model.downloaded, model.spec.bytes});
    }
    return facts;
}

diagnostics::DiagnosticsReport gather(LocalModelParts parts, const std::string& identifier) {
    // Must stay alive through the collection below, which receives only a view into this string.
    const auto os_release = os_release_text();
    std::vector<diagnostics::CatalogueModel> catalogue;
    // Taken from the catalogue itself, so the models are listed even when the assistant's status
    // is unavailable.
    for (const auto& spec : parts.models.catalog) catalogue.push_back({spec.id, spec.bytes});
    return diagnostics::collect_diagnostics(diagnostics::resource_folder(),
                                            os_release ? std::optional<std::string_view>(*os_release) : std::nullopt,
                                            catalogue, assistant_facts(parts, identifier));
}

}  // namespace

asio::awaitable<command::CommandOutcome> check_updates(command::CommandContext& context, coordination::Scope scope,
                                                       std::optional<bool> automatic) {
    // A request that does not say whether it is automatic counts as one the user made.
    co_return status_reply(co_await updates::check_updates(updater_for(context, scope), automatic.value_or(false)));
}

asio::awaitable<command::CommandOutcome> download_update(command::CommandContext& context, coordination::Scope scope) {
    co_return status_reply(co_await updates::download_update(updater_for(context, scope)));
}

asio::awaitable<command::CommandOutcome> support_diagnostics(command::CommandContext& context, LocalModelParts parts) {
    co_return command::ReplyJson(model::write_json_value(gather(parts, context.config.identifier)));
}

// Asks for the destination first and gathers the report afterwards, so a cancelled dialog costs no
// collection and the saved report shows the state after the choice. The reply is true when written
// and false when cancelled.
asio::awaitable<command::CommandOutcome> export_support_diagnostics(command::CommandContext& context,
                                                                    LocalModelParts parts) {
    command::FileDialogRequest request;
    request.kind = command::FileDialogRequest::Kind::save_file;
    request.window_label = context.window_label;
    request.title = "Save Sorvel diagnostic report";
    request.suggested_name = "Sorvel-diagnostics.json";
    request.filters = {{"Diagnostic report", {"*.json"}}};
    auto answer = co_await context.dialogs.show(context.runtime, std::move(request));
    // Only the chosen outcome leaves the switch; the path is not used for the other two.
    switch (answer.outcome) {
        case command::FileDialogAnswer::Outcome::cancelled: co_return command::ReplyJson(false);
        case command::FileDialogAnswer::Outcome::not_local: co_return command::fail("The report destination is unavailable.");
        case command::FileDialogAnswer::Outcome::chosen: break;
    }
    // Shared, so copies of the write job refer to one report instead of duplicating it.
    auto report = std::make_shared<const diagnostics::DiagnosticsReport>(gather(parts, context.config.identifier));
    auto write = [path = answer.path, report] { return diagnostics::write_diagnostics_report(path, *report); };
    auto written = co_await command::run_blocking_caught(context.runtime, std::move(write));
    // The outer layer says the job itself broke off and gets a fixed sentence; the inner one
    // carries the writer's own message.
    if (!written) co_return command::fail("The diagnostic report could not be saved.");
    if (!*written) co_return command::fail(std::move(written->error()));
    co_return command::ReplyJson(true);
}

}  // namespace sorvel::ipc
