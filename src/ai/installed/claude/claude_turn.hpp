#pragma once

// One installed-assistant turn with Claude Code in print mode, every tool,
// MCP server, slash command and saved session switched off: the text goes
// to its input, its stream-json events come back as the growing answer.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/installed/installed_turn.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_claude_text_bytes = 262144;
inline constexpr std::size_t claude_error_output_bytes = 4096;

inline constexpr const char* claude_too_large = "Claude Code exceeded the answer size limit.";
inline constexpr const char* claude_sign_in =
    "Sign in to Claude Code by running claude auth login in Terminal, then send the message again.";
inline constexpr const char* claude_failed_check_limits =
    "Claude Code could not complete this request. Check your sign-in and account limits in Terminal.";
inline constexpr const char* claude_failed_update =
    "Claude Code could not complete this request. Update Claude Code and check your sign-in in Terminal.";

std::vector<std::string> claude_arguments(const std::string& system_prompt);

asio::awaitable<std::expected<std::string, std::string>> run_claude_turn(InstalledTurn turn);

}  // namespace sorvel::ai
