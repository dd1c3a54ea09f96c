#pragma once

// The command behind the dialog "Build Query with Local AI": the request is
// checked, the console found, the slot claimed, and the query builder run on
// a downloaded local model.

#include <string>

#include <asio/awaitable.hpp>

#include "assistant/state.hpp"
#include "command/command.hpp"
#include "local_model/state.hpp"
#include "query_builder/query_request.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

// What the query builder works on.
struct QueryBuilderParts {
    workspace::ProjectWindows& windows;
    assistant::Assistant& assistant;
    local_model::LocalModels& models;
};

asio::awaitable<command::CommandOutcome> generate_query(command::CommandContext& context, QueryBuilderParts parts,
                                                        std::string request_id, std::string model_id,
                                                        query_builder::QueryRequest request);

}  // namespace sorvel::ipc
