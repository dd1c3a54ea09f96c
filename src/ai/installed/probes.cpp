/*
 * Finds out whether an assistant program is present and signed in by running its own status
 * command. probe_installed_assistant locates the program, makes a temporary folder and branches on
 * the provider name; for claude and codex a helper builds the child's command and environment,
 * awaits the run under a time limit, and reads the output. An empty optional means the sign-in
 * state could not be learned, which is kept apart from a definite false.
 */
#include "ai/installed/probes.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ai/installed/discovery.hpp"
#include "common/text_rules.hpp"
#include "platform/child_run.hpp"
#include "platform/paths.hpp"
#include "platform/temporary_file.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

// Parsing with exceptions off turns malformed text into a discarded value, so bad output ends as
// nullopt rather than a throw. A missing or non-boolean member is also nullopt: {"loggedIn":"yes"}
// counts as unknown, not as signed in.
std::optional<bool> logged_in(std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto member = value.find("loggedIn");
    if (member == value.end() || !member->is_boolean()) return std::nullopt;
    return member->get<bool>();
}

// Copies the value out, since the pointer from getenv belongs to the environment. A variable set
// to nothing gives an empty string, while an unset one gives nullopt.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Both paths are reference parameters of a coroutine, so the caller must keep them alive until the
// co_await completes.
asio::awaitable<std::optional<bool>> probe_claude(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder) {
    auto command = assistant_child_environment(program, folder, platform::current_environment());
    if (!command) co_return std::nullopt;
    platform::ChildRun run{command->path, {command->path, "auth", "status", "--json"}, command->environment,
                           sign_in_probe_limit, claude_status_limit};
    // Named locals only: GCC 12 mishandles braced temporaries in co_await expressions.
    platform::ChildSetup setup{command->working_directory, false};
    auto exit = co_await platform::run_child(std::move(run), std::move(setup));
    // A run that fails, for whatever reason, says nothing about the sign-in, so it is reported as
    // unknown. After a completed run the JSON alone decides and the exit status is not consulted.
    if (!exit) co_return std::nullopt;
    co_return parse_claude_auth_status(exit->output);
}

}  // namespace

// Tries the whole text first, then the slice from the first brace to the last. For note
// {"loggedIn":true} done, open is 5 and close is 21, so 17 characters are parsed. Stray braces in
// the log text widen the slice, which then fails to parse and gives nullopt.
std::optional<bool> parse_claude_auth_status(std::string_view output) {
    if (auto whole = logged_in(output)) return whole;
    const std::string text = text::utf8_lossy(output);
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || open > close) return std::nullopt;
    return logged_in(std::string_view(text).substr(open, close - open + 1));
}

asio::awaitable<std::expected<void, CodexLoginFailure>> probe_codex_login(std::filesystem::path program,
                                                                         std::filesystem::path folder,
                                                                         std::chrono::steady_clock::duration limit) {
    auto command = codex_home(program, folder, platform::home_directory(), environment_value("CODEX_HOME"));
    if (!command) co_return std::unexpected(CodexLoginFailure{command.error()});
    platform::ChildRun run{command->path, {command->path, "login", "status"}, command->environment, limit,
                           codex_status_limit - 1};
    platform::ChildSetup setup{command->working_directory, true};
    auto exit = co_await platform::run_child(std::move(run), std::move(setup));
    if (!exit) {
        // A program that cannot start gets its own sentence, because signing in would not help.
        // The other run errors ask for a sign-in, and timed_out lets the caller tell a slow
        // program from a refusal.
        if (exit.error() == platform::ChildRunError::start_failed) {
            co_return std::unexpected(
                CodexLoginFailure{"Could not start the installed assistant. Check its installation."});
        }
        co_return std::unexpected(
            CodexLoginFailure{codex_sign_in_needed, exit.error() == platform::ChildRunError::timed_out});
    }
    if (exit->exit_status != 0) co_return std::unexpected(CodexLoginFailure{codex_sign_in_needed});
    const std::string text = text::utf8_lossy(exit->output);
    // The bound is <= so that a last line without a newline is still read: end becomes
    // text.size(), and start then moves past it and ends the loop. Empty output makes one pass
    // over an empty line.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = text::trim(std::string_view(text).substr(start, end - start));
        // The trimmed line must match in full, so a sign-in of another kind, or a longer sentence
        // containing these words, does not count.
        if (line == "Logged in using ChatGPT" || line == "Logged in with ChatGPT") co_return std::expected<void, CodexLoginFailure>{};
        start = end + 1;
    }
    co_return std::unexpected(CodexLoginFailure{codex_sign_in_needed});
}

asio::awaitable<AssistantProbe> probe_installed_assistant(std::string provider) {
    AssistantProbe probe;
    auto program = locate_assistant_binary(provider, platform::home_directory(), platform::current_environment());
    if (!program) co_return probe;
    probe.installed = true;
    probe.binary_path = program->string();
    // Removed with its content when the probe ends, however it ends.
    auto folder = platform::create_temporary_folder(std::filesystem::temp_directory_path(), "sorvel-auth-", 0700);
    // Without a folder no probe can run, but the program was found, so installed and binary_path
    // are still reported.
    if (!folder) co_return probe;
    if (provider == "gemini") {
        probe.auth_detail = "Uses agy Terminal sign-in";
    } else if (provider == "claude") {
        const auto signed_in = co_await probe_claude(*program, folder->path());
        // Copied as an optional: unknown stays empty and only a real answer sets true or false.
        probe.authenticated = signed_in;
        probe.auth_detail = !signed_in ? "Uses Claude Code sign-in"
                            : *signed_in ? "Signed in"
                                         : "Run claude auth login in Terminal";
    } else if (provider == "codex") {
        auto login = co_await probe_codex_login(*program, folder->path(), sign_in_probe_limit);
        if (login) {
            probe.authenticated = true;
            probe.auth_detail = "Signed in with ChatGPT";
        } else if (login.error().timed_out) {
            probe.auth_detail = "Uses codex login in Terminal";
        } else {
            probe.authenticated = false;
            probe.auth_detail = "Run codex login in Terminal";
        }
    }
    co_return probe;
}

}  // namespace sorvel::ai
