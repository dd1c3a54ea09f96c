/*
 * Exposes catalog loading, object definitions and usages, schema structure and server activity as
 * commands. Each coroutine awaits one call into the database side, turns an error into a failure
 * carrying the error record, and writes a success as JSON. Most take a connection configuration by
 * value and leave the context unused; get_schema instead works on a console session that already
 * belongs to the calling window.
 */
#include "ipc/catalog.hpp"

#include "catalog/catalog_commands.hpp"
#include "catalog/session_catalog.hpp"
#include "definitions/object_definition.hpp"
#include "definitions/usages.hpp"
#include "ipc/app_error_reply.hpp"
#include "schema_design/schema_snapshot.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::ipc {

asio::awaitable<CommandOutcome> introspect_source(CommandContext&, model::ConnectionConfig config,
                                                  std::optional<catalog::CatalogLoadRequest> request) {
    auto loaded = co_await catalog::introspect_source(std::move(config), std::move(request));
    if (!loaded) co_return failure(std::move(loaded.error()));
    co_return model::write_json_value(*loaded);
}

// There are three outcomes: an error, a loaded table, or a successful load that holds nothing.
asio::awaitable<CommandOutcome> introspect_table(CommandContext&, model::ConnectionConfig config, std::string schema,
                                                 std::string table) {
    auto loaded = co_await catalog::introspect_table(std::move(config), std::move(schema), std::move(table));
    if (!loaded) co_return failure(std::move(loaded.error()));
    // The empty case must be caught before the double dereference below. It is answered with JSON
    // null, which lets the caller tell it from a failure.
    if (!*loaded) co_return command::ReplyJson(nullptr);
    co_return model::write_json_value(**loaded);
}

// The windows registry is read before the first suspension; afterwards the coroutine works with
// the session it found.
asio::awaitable<CommandOutcome> get_schema(CommandContext& context, workspace::ProjectWindows& windows,
                                           std::optional<std::string> session_id,
                                           std::optional<catalog::CatalogLoadRequest> request) {
    // The lookup uses the caller's window label along with the optional session id. If it fails,
    // no catalog load is started.
    auto console = workspace::find_console_session(windows, context.window_label, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto loaded = co_await catalog::load_session_catalog(std::move(request), std::move(*console));
    if (!loaded) co_return failure(std::move(loaded.error()));
    co_return model::write_json_value(*loaded);
}

// Takes the same kind of target as get_object_usages, so a caller can ask both about one object.
asio::awaitable<CommandOutcome> get_object_definition(CommandContext&, model::ConnectionConfig config,
                                                      definitions::ObjectDefinitionTarget target) {
    auto definition = co_await definitions::get_object_definition(std::move(config), std::move(target));
    if (!definition) co_return failure(std::move(definition.error()));
    co_return model::write_json_value(*definition);
}

asio::awaitable<CommandOutcome> get_object_usages(CommandContext&, model::ConnectionConfig config,
                                                  definitions::ObjectDefinitionTarget target) {
    auto usages = co_await definitions::find_object_usages(std::move(config), std::move(target));
    if (!usages) co_return failure(std::move(usages.error()));
    co_return model::write_json_value(*usages);
}

// Covers one whole schema, named by the caller, and replies with its snapshot.
asio::awaitable<CommandOutcome> schema_structure(CommandContext&, model::ConnectionConfig config, std::string schema) {
    auto snapshot = co_await schema_design::schema_structure(std::move(config), std::move(schema));
    if (!snapshot) co_return failure(std::move(snapshot.error()));
    co_return model::write_json_value(*snapshot);
}

asio::awaitable<CommandOutcome> server_activity(CommandContext&, model::ConnectionConfig config) {
    // Passing no signal makes this a plain listing; signal_server_backend shares the same call and
    // passes one.
    auto listed = co_await database::server_activity_queries(std::move(config), std::nullopt);
    if (!listed) co_return failure(std::move(listed.error()));
    co_return model::write_json_value(*listed);
}

// Sends the signal and replies with the activity listing from the same call, in the form
// server_activity uses, so the caller needs no second request to refresh its view.
asio::awaitable<CommandOutcome> signal_server_backend(CommandContext&, model::ConnectionConfig config,
                                                      database::BackendSignal signal) {
    // A named optional: GCC 12 destroys a converted temporary coroutine argument twice.
    std::optional<database::BackendSignal> requested = signal;
    // The optional is moved in as a named local; passing signal directly would bring back the
    // converted temporary.
    auto listed = co_await database::server_activity_queries(std::move(config), std::move(requested));
    if (!listed) co_return failure(std::move(listed.error()));
    co_return model::write_json_value(*listed);
}

}  // namespace sorvel::ipc
