#pragma once

// The 1Password command-line tool `op`: found only in the system binary
// folders (/usr/bin is where 1Password's Linux packages put it) and in
// ~/.local/bin, trusted only when root or this account owns it and its
// folder and nobody else can change them, run
// with an argument vector, a deadline and an output cap, and never handed a
// session, service-account or Connect setting of Sorvel's own environment.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"

namespace sorvel::secret_sources {


// Where `op` is looked for, in order: the system folders, then below the home folder.
inline constexpr std::string_view onepassword_locations[] = {"/usr/local/bin/op", "/usr/bin/op"};
inline constexpr std::string_view onepassword_home_location = ".local/bin/op";
inline constexpr std::chrono::seconds onepassword_deadline{90};
inline constexpr std::size_t secret_output_limit = 65536;

// An AppError with the sentence and the code "CREDENTIAL_PROVIDER" only.
AppError credential_provider_error(std::string message);

// Nothing for a blank account, else the one argument "--account=<account>".
std::expected<std::vector<std::string>, AppError> onepassword_account_args(std::string_view account);

std::expected<std::string, AppError> find_onepassword_cli();

// In place of a publisher signature: the file (after links) must be a regular
// executable file, and it and its folder must belong to root or this account
// and be writable by their owner alone, so that no other account can change
// the program or put another in its place (its own sentence says so).
std::expected<void, AppError> verify_onepassword_cli(const std::string& path);

// Sorvel's environment without OP_SESSION_*, OP_SERVICE_ACCOUNT_TOKEN,
// OP_CONNECT_HOST and OP_CONNECT_TOKEN, with OP_BIOMETRIC_UNLOCK_ENABLED=true.
std::vector<std::string> onepassword_environment(const std::vector<std::string>& environment);

// Runs the tool at `path`; the time limit counts from its start.
asio::awaitable<std::expected<std::string, AppError>> execute_onepassword_cli(
    const std::string& path, std::vector<std::string> arguments, std::chrono::steady_clock::duration time_limit,
    std::size_t output_limit);

// Finds, verifies and runs the tool with the 90-second deadline.
asio::awaitable<std::expected<std::string, AppError>> run_onepassword_cli(std::vector<std::string> arguments,
                                                                          std::size_t output_limit);

}  // namespace sorvel::secret_sources
