/*
 * Locates the `op` binary, checks who can change it, and runs it as a child process with a
 * filtered environment. Control goes from find to verify to execute, and a failing step ends the
 * chain with an AppError that carries the credential-provider code. Failures of the child are
 * mapped to fixed sentences, so its own output reaches the caller only on exit status 0. Nothing
 * is cached: the search and the check run again for each run_onepassword_cli call.
 */
#include "secret_sources/onepassword_cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/text_rules.hpp"
#include "platform/child_run.hpp"
#include "platform/paths.hpp"
#include "secret_sources/source_check.hpp"

namespace sorvel::secret_sources {
namespace {

namespace fs = std::filesystem;

constexpr const char* not_installed =
    "Install 1Password CLI 2, then enable Settings > Developer > Integrate with 1Password CLI in 1Password. Restart "
    "Sorvel after installation.";
constexpr const char* not_trusted =
    "The 1Password CLI signature could not be verified. Reinstall it from 1Password's official download.";
constexpr const char* cannot_start = "1Password CLI could not start. Check its installation and retry.";
constexpr const char* no_output = "1Password output is unavailable.";
constexpr const char* unreadable = "1Password output could not be read.";
constexpr const char* too_much =
    "1Password returned more data than Sorvel can accept. Use a specific secret reference instead.";
constexpr const char* unfinished = "1Password did not finish its request.";
constexpr const char* refused =
    "1Password could not authorize or find the requested item. Unlock 1Password, enable CLI integration, and check the "
    "account, vault and reference. No saved-password fallback was used.";
constexpr const char* timed_out = "1Password authorization timed out. Retry and approve its desktop prompt.";
constexpr const char* invalid_account = "Enter a valid 1Password account name or ID.";

// Group and other write bits; either one fails owner_only. Mode 0755 passes, 0775 does not.
constexpr mode_t written_by_others = S_IWGRP | S_IWOTH;

// Owned by root or by this account, and writable by its owner alone.
bool owner_only(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & written_by_others) == 0;
}

std::string changeable_by_others(const std::string& path) {
    return "The 1Password CLI at " + path +
           " or its folder can be changed by other accounts. Let only root or your own account write to them (for "
           "example, chmod go-w), then retry.";
}

std::vector<std::string> onepassword_candidates() {
    std::vector<std::string> candidates(std::begin(onepassword_locations), std::end(onepassword_locations));
    if (auto home = platform::home_directory()) candidates.push_back((fs::path(*home) / onepassword_home_location).string());
    return candidates;
}

// Compares the name before '=', so OP_CONNECT_HOST_X=1 is kept while any name beginning with
// OP_SESSION_ goes. An entry without '=' is taken whole as the name.
bool removed_variable(std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    return name.starts_with("OP_SESSION_") || name == "OP_SERVICE_ACCOUNT_TOKEN" || name == "OP_CONNECT_HOST" ||
           name == "OP_CONNECT_TOKEN" || name == "OP_BIOMETRIC_UNLOCK_ENABLED";
}

}  // namespace

AppError credential_provider_error(std::string message) {
    AppError error = app_error_from_message(std::move(message));
    error.code = credential_provider_code;
    return error;
}

// Length is counted in bytes, and the size and control-character checks come before the blank
// test, so an over-long run of spaces is an error rather than no account.
std::expected<std::vector<std::string>, AppError> onepassword_account_args(std::string_view account) {
    if (account.size() > max_onepassword_account_bytes || text::has_control_character(account)) {
        return std::unexpected(credential_provider_error(invalid_account));
    }
    if (text::is_blank(account)) return std::vector<std::string>{};
    // Name and value share one argument, so an account beginning with a dash cannot be read as an
    // option of its own.
    return std::vector<std::string>{"--account=" + std::string(account)};
}

std::expected<std::string, AppError> find_onepassword_cli() {
    for (const auto& path : onepassword_candidates()) {
        struct stat info {};
        // stat follows links, so a link to a regular file counts. The first match is returned even
        // if verification later rejects it; later candidates are not tried.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
    return std::unexpected(credential_provider_error(not_installed));
}

std::expected<void, AppError> verify_onepassword_cli(const std::string& path) {
    std::error_code error;
    // Links are resolved first so that the ownership checks look at the real file and the folder
    // holding it, not at the folder of the link.
    const fs::path real = fs::canonical(path, error);
    struct stat file {};
    struct stat folder {};
    // The error must be tested first, because canonical returns an empty path on failure.
    if (error || ::stat(real.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & S_IXUSR) == 0 ||
        ::stat(real.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return std::unexpected(credential_provider_error(not_trusted));
    }
    if (!owner_only(file) || !owner_only(folder)) return std::unexpected(credential_provider_error(changeable_by_others(path)));
    return {};
}

std::vector<std::string> onepassword_environment(const std::vector<std::string>& environment) {
    std::vector<std::string> kept;
    kept.reserve(environment.size() + 1);
    for (const auto& entry : environment) {
        if (!removed_variable(entry)) kept.push_back(entry);
    }
    // Any inherited value was dropped in the loop, so this is the variable's one entry and no
    // duplicate leaves the choice to the child.
    kept.emplace_back("OP_BIOMETRIC_UNLOCK_ENABLED=true");
    return kept;
}

// Does not check the path itself; callers run verify_onepassword_cli first.
asio::awaitable<std::expected<std::string, AppError>> execute_onepassword_cli(
    const std::string& path, std::vector<std::string> arguments, std::chrono::steady_clock::duration time_limit,
    std::size_t output_limit) {
    platform::ChildRun run;
    run.path = path;
    run.arguments.reserve(arguments.size() + 1);
    // By convention argv[0] is the program itself, so the tool's own arguments start at index 1.
    run.arguments.push_back(path);
    for (auto& argument : arguments) run.arguments.push_back(std::move(argument));
    run.environment = onepassword_environment(platform::current_environment());
    run.time_limit = time_limit;
    run.output_limit = output_limit;
    auto outcome = co_await platform::run_child(std::move(run));
    if (!outcome) {
        switch (outcome.error()) {
            case platform::ChildRunError::start_failed: co_return std::unexpected(credential_provider_error(cannot_start));
            case platform::ChildRunError::no_output: co_return std::unexpected(credential_provider_error(no_output));
            case platform::ChildRunError::read_failed: co_return std::unexpected(credential_provider_error(unreadable));
            case platform::ChildRunError::over_limit: co_return std::unexpected(credential_provider_error(too_much));
            case platform::ChildRunError::wait_failed: co_return std::unexpected(credential_provider_error(unfinished));
            case platform::ChildRunError::timed_out: co_return std::unexpected(credential_provider_error(timed_out));
        }
    }
    // Any non-zero exit gets the same sentence, whatever the tool's reason was.
    if (outcome->exit_status != 0) co_return std::unexpected(credential_provider_error(refused));
    co_return std::move(outcome->output);
}

asio::awaitable<std::expected<std::string, AppError>> run_onepassword_cli(std::vector<std::string> arguments,
                                                                          std::size_t output_limit) {
    auto path = find_onepassword_cli();
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (auto trusted = verify_onepassword_cli(*path); !trusted) co_return std::unexpected(std::move(trusted.error()));
    co_return co_await execute_onepassword_cli(*path, std::move(arguments), onepassword_deadline, output_limit);
}

}  // namespace sorvel::secret_sources
