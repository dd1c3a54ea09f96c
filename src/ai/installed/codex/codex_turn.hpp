#pragma once

// One installed-assistant turn with the Codex command-line tool: the tool is
// first checked for the options and features a text-only run switches off,
// the user's sign-in and the administrator's requirements; then one
// ephemeral "exec" run with fixed overrides answers on its JSON event stream.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/installed/installed_turn.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_codex_text_bytes = 262144;
inline constexpr std::size_t max_codex_probe_bytes = 131072;

// The services a run may talk to; the administrator's requirements must agree.
inline constexpr std::string_view chatgpt_backend_address = "https://chatgpt.com/backend-api";
inline constexpr std::string_view codex_backend_address = "https://chatgpt.com/backend-api/codex";
inline constexpr std::string_view openai_api_address = "https://api.openai.com/v1";

inline constexpr const char* codex_failed =
    "Codex could not complete the text-only request. Update the Codex CLI and check your ChatGPT access and quota.";
inline constexpr const char* codex_update_needed =
    "Update Codex CLI. This version cannot enforce Sorvel\u2019s text-only settings.";
inline constexpr const char* codex_policy_conflict =
    "Your organization\u2019s Codex policy conflicts with Sorvel\u2019s text-only chat settings. Use a provider "
    "approved by your administrator.";
inline constexpr const char* codex_too_large = "Codex exceeded the answer size limit.";

// The "-c" pairs every Codex run and the strict-configuration probe get.
std::vector<std::string> codex_overrides();

// Of the features a run switches off, those the tool's feature listing names, in their fixed order.
std::vector<std::string> codex_features_to_disable(std::string_view feature_listing);

// Nothing when the startup record allows the run; otherwise its sentence.
std::optional<std::string> check_codex_startup(std::string_view startup_output);

std::vector<std::string> codex_exec_arguments(const std::vector<std::string>& disabled_features);

asio::awaitable<std::expected<std::string, std::string>> run_codex_turn(InstalledTurn turn);

}  // namespace sorvel::ai
