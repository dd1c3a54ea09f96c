#include "ai/installed/assistant_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/child_process.hpp"
#include "platform/child_run.hpp"

namespace sorvel::ai {
namespace {

constexpr std::size_t read_chunk = 8192;

bool make_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ProcessGroupGuard::ProcessGroupGuard(pid_t group, asio::posix::stream_descriptor input,
                                     asio::posix::stream_descriptor output,
                                     std::optional<asio::posix::stream_descriptor> error)
    : group_(group), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)) {}

ProcessGroupGuard::~ProcessGroupGuard() {
    if (reaped_) return;
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(group_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == group_) return;
    // Everything the assistant started goes with it.
    ::kill(-group_, SIGKILL);
    while (::waitpid(group_, &status, 0) < 0 && errno == EINTR) {
    }
}

asio::awaitable<std::optional<int>> ProcessGroupGuard::wait() {
    auto status = co_await platform::await_child_exit(group_);
    if (!status) co_return std::nullopt;
    reaped_ = true;
    co_return *status;
}

asio::awaitable<std::expected<std::unique_ptr<ProcessGroupGuard>, std::string>> spawn_installed_assistant(
    const PreparedCommand& command, const std::vector<std::string>& arguments, bool pipe_error) {
    std::vector<std::string> argv{command.path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    using platform::ChildStream;
    const platform::ChildStreams streams{ChildStream::pipe, ChildStream::pipe,
                                         pipe_error ? ChildStream::pipe : ChildStream::null_device};
    auto child = platform::spawn_child_with(command.path, argv, command.environment, streams, true,
                                            command.working_directory);
    if (!child) co_return std::unexpected(assistant_not_started);
    auto executor = co_await asio::this_coro::executor;
    // From here a failure still ends the started child (the guard's kill).
    const pid_t pid = child->pid;
    if (!make_non_blocking(child->input.get()) || !make_non_blocking(child->output.get()) ||
        (child->error && !make_non_blocking(child->error.get()))) {
        ::kill(-pid, SIGKILL);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        co_return std::unexpected(assistant_unexpected);
    }
    std::optional<asio::posix::stream_descriptor> error;
    if (child->error) error.emplace(executor, child->error.release());
    co_return std::make_unique<ProcessGroupGuard>(pid, asio::posix::stream_descriptor(executor, child->input.release()),
                                                  asio::posix::stream_descriptor(executor, child->output.release()),
                                                  std::move(error));
}

asio::awaitable<std::expected<void, std::string>> write_assistant_input(ProcessGroupGuard& child, std::string text) {
    if (!child.input().is_open()) co_return std::unexpected(assistant_unexpected);
    std::error_code error;
    co_await asio::async_write(child.input(), asio::buffer(text), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(assistant_unexpected);
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::optional<nlohmann::json>, std::string>> read_assistant_json_line(
    ProcessGroupGuard& child) {
    std::array<char, read_chunk> buffer{};
    std::size_t end = std::string::npos;
    bool finished = false;
    while ((end = child.pending.find('\n')) == std::string::npos) {
        if (child.pending.size() > max_assistant_line_bytes) co_return std::unexpected(assistant_too_large);
        std::error_code error;
        const std::size_t count = co_await child.output().async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        child.pending.append(buffer.data(), count);
        if (error == asio::error::eof) {
            finished = true;
            break;
        }
        if (error) co_return std::unexpected(assistant_unexpected);
    }
    if (finished && child.pending.empty()) co_return std::optional<nlohmann::json>();
    const std::size_t length = end == std::string::npos ? child.pending.size() : end + 1;
    std::string line = child.pending.substr(0, length);
    child.pending.erase(0, length);
    child.read_total += length;
    if (length > max_assistant_line_bytes || child.read_total > max_assistant_output_bytes) {
        co_return std::unexpected(assistant_too_large);
    }
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) co_return std::unexpected(assistant_unexpected);
    co_return std::optional<nlohmann::json>(std::move(value));
}

asio::awaitable<std::expected<void, std::string>> exchange_assistant_lines(ProcessGroupGuard& child, std::string input,
                                                                           const AssistantLineHandler& handle) {
    if (auto written = co_await write_assistant_input(child, std::move(input)); !written) co_return written;
    child.close_input();
    for (;;) {
        auto line = co_await read_assistant_json_line(child);
        if (!line) co_return std::unexpected(std::move(line.error()));
        if (!*line) co_return std::expected<void, std::string>{};
        if (auto handled = handle(**line); !handled) co_return handled;
    }
}

const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const std::string* json_string_member(const nlohmann::json& object, const char* name) {
    const nlohmann::json* value = json_member(object, name);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

asio::awaitable<std::string> collect_error_output(ProcessGroupGuard& child, std::size_t keep) {
    std::string kept;
    if (!child.error()) co_return kept;
    std::array<char, read_chunk> buffer{};
    for (;;) {
        std::error_code error;
        const std::size_t count = co_await child.error()->async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        kept.append(buffer.data(), std::min(count, keep - std::min(keep, kept.size())));
        if (error) break;
    }
    co_return kept;
}

bool is_sign_in_error(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Substrings, as the tools word their failures in many ways ("authorization",
    // "login_required"); a text merely mentioning an author counts too.
    static constexpr std::string_view words[] = {"not logged in", "please log in", "claude auth login",
                                                 "unauthorized",  "authentication", "login",
                                                 "auth",          "401"};
    return std::ranges::any_of(words, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace sorvel::ai
