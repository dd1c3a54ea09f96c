#pragma once

// Finding the installed command-line assistants in the folders where
// installers and Node.js version managers put them, and preparing the
// narrow environment each one is started with.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::ai {

inline constexpr std::size_t max_version_entries = 256;
inline constexpr std::size_t max_npmrc_bytes = 65'536;

inline constexpr const char* claude_path_unprepared = "Cannot prepare the Claude Code executable path.";
inline constexpr const char* executable_not_located = "Cannot locate the assistant executable.";
inline constexpr const char* executable_path_unprepared = "Cannot prepare the assistant executable path.";
inline constexpr const char* codex_sign_in_not_located = "Cannot locate your Codex sign-in.";
inline constexpr const char* codex_home_not_absolute = "Use an absolute CODEX_HOME for your Codex installation.";

// A program with its environment and folder, still without arguments.
struct PreparedCommand {
    std::string path;
    std::vector<std::string> environment;  // "NAME=value"; nothing else is inherited
    std::string working_directory;
};

// npm's global prefix: npm_config_prefix (any letter case) in `environment`,
// else the prefix line of ~/.npmrc; only an absolute folder ("~/" and
// "${HOME}/" stand for the home folder).
std::optional<std::filesystem::path> npm_global_prefix(const std::optional<std::string>& home,
                                                       const std::vector<std::string>& environment);

// The search folders in order, for "codex", "gemini" or "claude": the
// installers' folders, the home folder's, npm's global prefix, the Node.js
// version managers' (newest first), then /usr/bin and /snap/bin.
std::vector<std::filesystem::path> assistant_search_folders(std::string_view provider,
                                                            const std::optional<std::string>& home,
                                                            const std::vector<std::string>& environment);

// The first program that is a regular file with an execute bit (links followed), or nothing.
std::optional<std::filesystem::path> locate_assistant_binary(std::string_view provider,
                                                             const std::optional<std::string>& home,
                                                             const std::vector<std::string>& environment);

// Claude Code: an allow-listed copy of this environment with its own PATH, LANG and TMPDIR.
std::expected<PreparedCommand, std::string> assistant_child_environment(const std::filesystem::path& program,
                                                                        const std::filesystem::path& folder,
                                                                        const std::vector<std::string>& environment);

// Codex and Google Antigravity: PATH, LANG and TMPDIR only.
std::expected<PreparedCommand, std::string> resolve_assistant_executable(const std::filesystem::path& program,
                                                                         const std::filesystem::path& folder);

// Codex: as above with HOME and CODEX_HOME.
std::expected<PreparedCommand, std::string> codex_home(const std::filesystem::path& program,
                                                       const std::filesystem::path& folder,
                                                       const std::optional<std::string>& home,
                                                       const std::optional<std::string>& codex_home_variable);

}  // namespace sorvel::ai
