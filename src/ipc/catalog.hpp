/*
 * Declares the coroutine commands that read a database's catalog and act on its server, each
 * ending in one CommandOutcome. All but get_schema take a ConnectionConfig by value, so the
 * coroutine keeps its own settings while it is suspended. The context, and the project windows of
 * get_schema, are passed by reference and must outlive the awaited call. Object definitions and
 * object usages share one target type.
 */
#pragma once

// The catalog commands as the interface calls them: catalogs and relation
// details over a connection of their own or a console's, object definitions
// and object usages, schema snapshots and the server's backends.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "catalog/catalog_request.hpp"
#include "command/command.hpp"
#include "database/activity.hpp"
#include "definitions/object_target.hpp"
#include "model/connection.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

asio::awaitable<CommandOutcome> introspect_source(CommandContext& context, model::ConnectionConfig config,
                                                  std::optional<catalog::CatalogLoadRequest> request);
asio::awaitable<CommandOutcome> introspect_table(CommandContext& context, model::ConnectionConfig config, std::string schema,
                                                 std::string table);
// Takes the project windows and an optional session id in place of a ConnectionConfig, so the
// caller names a console here and does not repeat its connection settings. The load request is
// optional, as in introspect_source.
asio::awaitable<CommandOutcome> get_schema(CommandContext& context, workspace::ProjectWindows& windows,
                                           std::optional<std::string> session_id,
                                           std::optional<catalog::CatalogLoadRequest> request);
asio::awaitable<CommandOutcome> get_object_definition(CommandContext& context, model::ConnectionConfig config,
                                                      definitions::ObjectDefinitionTarget target);
asio::awaitable<CommandOutcome> get_object_usages(CommandContext& context, model::ConnectionConfig config,
                                                  definitions::ObjectDefinitionTarget target);
asio::awaitable<CommandOutcome> schema_structure(CommandContext& context, model::ConnectionConfig config, std::string schema);
asio::awaitable<CommandOutcome> server_activity(CommandContext& context, model::ConnectionConfig config);
asio::awaitable<CommandOutcome> signal_server_backend(CommandContext& context, model::ConnectionConfig config,
                                                      database::BackendSignal signal);

}  // namespace sorvel::ipc
