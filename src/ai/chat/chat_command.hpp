#pragma once

// The chat command's core: limits, the provider's admission, the window's
// console for the data source, the slot, then the pipeline.

#include <chrono>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/provider.hpp"
#include "ai/provider_turn.hpp"
#include "ai/state.hpp"
#include "assistant/state.hpp"
#include "command/events.hpp"
#include "command/runtime.hpp"
#include "model/app_error_form.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ai {

inline constexpr const char* chat_busy = "The assistant is busy.";
inline constexpr const char* installed_not_approved =
    "Review and approve this installed assistant in AI settings before sending.";
inline constexpr const char* installed_permissions_changed =
    "Installed assistant permissions changed. Review AI settings before sending again.";
inline constexpr const char* cloud_storage_unavailable = "AI settings storage is unavailable.";

// The application's parts a chat uses.
struct ChatParts {
    command::Runtime& runtime;
    const command::Events& events;
    workspace::ProjectWindows& windows;
    assistant::Assistant& assistant;
    CloudState& cloud;
    Grants& grants;
    std::string identifier;  // names the application data directory
    TurnRunner run_turn;
    std::chrono::steady_clock::duration budget = std::chrono::seconds(180);  // the whole chat's time
};

asio::awaitable<std::expected<ChatResponse, AppError>> run_ai_chat(ChatParts parts, std::string window_label,
                                                                             std::string request_id, Provider provider,
                                                                             ChatRequest request);

}  // namespace sorvel::ai
