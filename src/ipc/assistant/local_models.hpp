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

}  // namespace sorvel::ipc
