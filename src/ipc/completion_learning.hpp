#pragma once

// The completion learning commands: read the store, record one accepted
// completion, switch learning or clear it. Each change is announced to every
// window with "completion-learning-changed", also when it changed nothing.
// Failures are one sentence.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "completion_learning/state.hpp"

namespace sorvel::ipc {

inline constexpr std::string_view completion_learning_changed = "completion-learning-changed";

asio::awaitable<command::CommandOutcome> load_completion_learning(command::CommandContext& context,
                                                                  completion_learning::CompletionLearning& store);

asio::awaitable<command::CommandOutcome> record_completion_selection(command::CommandContext& context,
                                                                     completion_learning::CompletionLearning& store,
                                                                     std::string scope, std::string learning_context,
                                                                     std::string candidate, std::string selection_id);

asio::awaitable<command::CommandOutcome> configure_completion_learning(command::CommandContext& context,
                                                                       completion_learning::CompletionLearning& store,
                                                                       std::optional<bool> enabled, bool reset);

}  // namespace sorvel::ipc
