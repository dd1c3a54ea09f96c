#pragma once

// One model turn, routed by the provider chosen in the interface: the local
// engine, the cloud server, or an installed assistant in a private folder
// under a time limit and the request's cancel signal.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai/chat_delta.hpp"
#include "ai/chat_message.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/provider.hpp"
#include "ai/provider_turn.hpp"
#include "ai/state.hpp"
#include "command/command.hpp"
#include "command/runtime.hpp"
#include "local_model/state.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_installed_input_bytes = 1048576;
inline constexpr std::chrono::seconds installed_turn_limit{180};

inline constexpr const char* installed_context_too_large = "The selected context is too large for this assistant.";
inline constexpr const char* installed_tool_missing =
    "Install the selected assistant\u2019s command-line tool and sign in from Terminal.";
inline constexpr const char* installed_timed_out = "The installed assistant timed out.";
inline constexpr const char* workspace_not_prepared = "Cannot prepare a private assistant workspace.";

// What a turn needs of the application: where to run blocking work and send
// events, the cloud settings, the identifier that names its data folder, and
// the local models (none: no local model is offered).
struct ProviderApp {
    command::Runtime* runtime = nullptr;
    const command::Events* events = nullptr;
    CloudState* cloud = nullptr;
    std::string identifier;
    local_model::LocalModels* local_models = nullptr;
};

ProviderApp provider_app(const command::CommandContext& context, CloudState& cloud,
                         local_model::LocalModels& local_models);


// The answer (untrimmed) or a sentence shown as it is.
asio::awaitable<TurnAnswer> run_provider_turn(ProviderApp app, ProviderTurn turn);

// The dispatch with the application bound, as the chat pipeline takes it.
TurnRunner provider_turn_runner(ProviderApp app);

// The prompt alone, or {"recentConversation":[…],"request":…} with a conversation.
std::expected<std::string, std::string> installed_prompt_text(const std::string& prompt,
                                                              const std::vector<ChatMessage>& conversation);

// A new "sorvel-chat-" folder (0700) in the system's temporary folder.
std::expected<platform::TemporaryFolder, std::string> create_private_workspace();

}  // namespace sorvel::ai
