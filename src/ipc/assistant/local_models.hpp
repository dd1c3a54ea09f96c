#pragma once

// The local model commands: the assistant status, and the download and
// removal of a catalogue model.

#include <string>

#include <asio/awaitable.hpp>

#include "assistant/state.hpp"
#include "command/command.hpp"
#include "local_model/state.hpp"

namespace sorvel::ipc {

// What the local model commands work on.
struct LocalModelParts {
    local_model::LocalModels& models;
    assistant::Assistant& assistant;
};

asio::awaitable<command::CommandOutcome> assistant_status(command::CommandContext& context, LocalModelParts parts);

asio::awaitable<command::CommandOutcome> download_assistant_model(command::CommandContext& context,
                                                                  LocalModelParts parts, std::string request_id,
                                                                  std::string model_id);

asio::awaitable<command::CommandOutcome> remove_assistant_model(command::CommandContext& context,
                                                                LocalModelParts parts, std::string request_id,
                                                                std::string model_id);

}  // namespace sorvel::ipc
