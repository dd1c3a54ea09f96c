#pragma once

// A started installed assistant and the steps every runner shares: its own
// process group, killed whole when the owner lets go before it exited; the
// turn's text written to its input; its output read as one JSON value per
// line under fixed limits; and the words that mean it is not signed in.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "ai/installed/discovery.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_assistant_line_bytes = 524288;
inline constexpr std::size_t max_assistant_output_bytes = 2097152;

inline constexpr const char* assistant_not_started = "Could not start the installed assistant. Check its installation.";
inline constexpr const char* assistant_unexpected =
    "The installed assistant returned an unexpected response. Update its CLI and try again.";
inline constexpr const char* assistant_requested_tools =
    "The installed assistant requested tools outside this text-only chat. The request was stopped.";
inline constexpr const char* assistant_too_large = "The installed assistant exceeded the response size limit.";

class ProcessGroupGuard {
public:
    ProcessGroupGuard(pid_t group, asio::posix::stream_descriptor input, asio::posix::stream_descriptor output,
                      std::optional<asio::posix::stream_descriptor> error);
    ProcessGroupGuard(const ProcessGroupGuard&) = delete;
    ProcessGroupGuard& operator=(const ProcessGroupGuard&) = delete;
    ~ProcessGroupGuard();

    pid_t group() const { return group_; }
    void close_input() { input_.close(); }
    asio::posix::stream_descriptor& input() { return input_; }
    asio::posix::stream_descriptor& output() { return output_; }
    std::optional<asio::posix::stream_descriptor>& error() { return error_; }

    // Waits for the exit and reaps: its status, or nothing when the wait failed.
    asio::awaitable<std::optional<int>> wait();

    // The line reader's state.
    std::string pending;
    std::uint64_t read_total = 0;

private:
    pid_t group_;
    bool reaped_ = false;
    asio::posix::stream_descriptor input_;
    asio::posix::stream_descriptor output_;
    std::optional<asio::posix::stream_descriptor> error_;
};

// Starts the prepared command with its arguments (argv[0] is added) in a new
// process group, standard input and output on pipes, standard error on a pipe
// when asked for (else discarded).
asio::awaitable<std::expected<std::unique_ptr<ProcessGroupGuard>, std::string>> spawn_installed_assistant(
    const PreparedCommand& command, const std::vector<std::string>& arguments, bool pipe_error);

asio::awaitable<std::expected<void, std::string>> write_assistant_input(ProcessGroupGuard& child, std::string text);

// The next line's JSON value, nothing at the end of output, or a sentence.
asio::awaitable<std::expected<std::optional<nlohmann::json>, std::string>> read_assistant_json_line(
    ProcessGroupGuard& child);

// Takes one JSON line of the assistant's output; a sentence ends the run.
using AssistantLineHandler = std::function<std::expected<void, std::string>(const nlohmann::json&)>;

// One exchange with a runner that reads its whole input first: writes
// `input`, closes the child's input, then hands every line of output to
// `handle` until the output ends.
asio::awaitable<std::expected<void, std::string>> exchange_assistant_lines(ProcessGroupGuard& child, std::string input,
                                                                           const AssistantLineHandler& handle);

// The first `keep` bytes of the child's standard error, read to its end.
asio::awaitable<std::string> collect_error_output(ProcessGroupGuard& child, std::size_t keep);

// The object's member `name`, or nothing (also when the value is not an object).
const nlohmann::json* json_member(const nlohmann::json& object, const char* name);
// The same when the member is a string.
const std::string* json_string_member(const nlohmann::json& object, const char* name);

// Sign-in words anywhere in the text, in any letter case ("authorization" holds "auth").
bool is_sign_in_error(std::string_view text);

}  // namespace sorvel::ai
