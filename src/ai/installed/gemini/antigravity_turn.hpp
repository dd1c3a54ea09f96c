#pragma once

// One installed-assistant turn with the Google Antigravity program, run as
// an Agent Client Protocol server in a private profile that switches off
// every tool: one session, a Gemini model, one prompt, the streamed answer.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai/installed/assistant_process.hpp"
#include "ai/installed/installed_turn.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_antigravity_text_bytes = 262144;

inline constexpr const char* antigravity_profile_unprepared = "Cannot prepare the private Google Antigravity profile.";
inline constexpr const char* antigravity_profile_unwritten = "Cannot write the private Google Antigravity profile.";
inline constexpr const char* antigravity_outdated = "Use a current Google Antigravity CLI with ACP support.";
inline constexpr const char* antigravity_no_gemini =
    "Google Antigravity did not offer a Gemini model for this session. Check your Google account\u2019s model access "
    "in agy.";
inline constexpr const char* antigravity_sign_in =
    "Sign in to Google Antigravity by running agy in Terminal, then send the message again.";
inline constexpr const char* antigravity_failed =
    "Google Antigravity could not complete this request. Check the CLI version, account access and quota in Terminal.";
inline constexpr const char* antigravity_too_large = "Google Antigravity exceeded the answer size limit.";
inline constexpr const char* antigravity_stopped = "Google Antigravity stopped before completing an answer.";

struct KeepModel {};
struct SelectOption {
    std::string config_id;
    std::string value;
};
struct SelectModel {
    std::string model_id;
};
struct NoGeminiModel {};
using ModelChoice = std::variant<KeepModel, SelectOption, SelectModel, NoGeminiModel>;

// Which Gemini model a session or configuration result offers, and how to select it.
ModelChoice choose_antigravity_model(const nlohmann::json& result);

// A string with a word (a run of letters and digits) spelling gemini in any letter case.
bool is_gemini_name(const nlohmann::json& value);

asio::awaitable<std::expected<void, std::string>> send_acp_request(ProcessGroupGuard& child, std::uint64_t id,
                                                                   std::string method, nlohmann::json params);

asio::awaitable<std::expected<std::string, std::string>> run_antigravity_turn(InstalledTurn turn);

}  // namespace sorvel::ai
