#pragma once

// Whether an installed assistant is there and signed in, asked of the
// program itself under a short time limit in a private throw-away folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace sorvel::ai {

inline constexpr std::chrono::seconds sign_in_probe_limit{3};
inline constexpr std::size_t claude_status_limit = 16384;
inline constexpr std::size_t codex_status_limit = 8192;

inline constexpr const char* codex_sign_in_needed =
    "Sign in with ChatGPT using codex login in Terminal, then send the message again.";

struct AssistantProbe {
    bool installed = false;
    std::optional<bool> authenticated;
    std::optional<std::string> auth_detail;
    std::optional<std::string> binary_path;
};

// The boolean "loggedIn" of the status JSON, also when log text surrounds it.
std::optional<bool> parse_claude_auth_status(std::string_view output);

struct CodexLoginFailure {
    std::string sentence;
    bool timed_out = false;
};

// Succeeds when `codex login status` reports a ChatGPT sign-in on its standard error.
asio::awaitable<std::expected<void, CodexLoginFailure>> probe_codex_login(std::filesystem::path program,
                                                                         std::filesystem::path folder,
                                                                         std::chrono::steady_clock::duration limit);

// Never fails: what was found and what its sign-in looks like.
asio::awaitable<AssistantProbe> probe_installed_assistant(std::string provider);

}  // namespace sorvel::ai
