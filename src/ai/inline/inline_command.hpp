#pragma once

// Inline completion: a short continuation at the cursor from a local model
// or the cloud server, distrusted before it is offered. It yields the slot
// to every other request and to a newer suggestion of its window.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/provider.hpp"
#include "ai/provider_turn.hpp"
#include "assistant/state.hpp"
#include "command/events.hpp"
#include "model/relation.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_inline_prefix_bytes = 12000;
inline constexpr std::size_t max_inline_suffix_bytes = 6000;
inline constexpr std::size_t max_inline_prompt_bytes = 40000;
inline constexpr unsigned inline_max_tokens = 96;

inline constexpr const char* inline_installed_refused = "Installed assistants are available for explicit chat requests only.";
inline constexpr const char* inline_context_invalid = "The SQL completion context is empty or too large.";
inline constexpr const char* inline_prompt_too_large = "The SQL completion context is too large.";

extern const char* const inline_system_prompt;

struct InlineRequest {
    std::string prefix;
    std::string suffix;
    std::vector<model::TableInfo> tables;
    std::vector<model::ForeignKeyInfo> foreign_keys;
    std::vector<std::string> search_path;
    std::optional<std::string> connection_id;

    bool operator==(const InlineRequest&) const = default;
    static model::ReadResult<InlineRequest> from_arg(const model::Json& value);
};

struct InlineResponse {
    std::string text;
    std::uint64_t elapsed_ms = 0;
    bool skipped = false;

    bool operator==(const InlineResponse&) const = default;
};

// The user prompt for the request with its schema context (compact JSON text).
std::string inline_user_prompt(const InlineRequest& request, const std::string& schema_context);

struct InlineParts {
    const command::Events& events;
    workspace::ProjectWindows& windows;
    assistant::Assistant& assistant;
    TurnRunner run_turn;
};

asio::awaitable<std::expected<InlineResponse, std::string>> run_ai_inline(InlineParts parts, std::string window_label,
                                                                          std::string request_id, Provider provider,
                                                                          InlineRequest request);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::InlineRequest> : RecordForm<ai::InlineRequest> {};
extern template struct RecordForm<ai::InlineRequest>;
template <>
struct Form<ai::InlineResponse> : RecordForm<ai::InlineResponse> {};
extern template struct RecordForm<ai::InlineResponse>;
}  // namespace sorvel::model
