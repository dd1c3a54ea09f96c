#include "ai/installed/claude/claude_turn.hpp"

#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ai/installed/assistant_process.hpp"
#include "common/text_rules.hpp"
#include "platform/child_run.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

using Json = nlohmann::json;

// The child's standard error, read to its end by a task of its own that the
// runner may leave behind; it ends when the (killed) child's pipe closes.
struct ErrorOutput {
    using Done = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    explicit ErrorOutput(asio::any_io_executor executor) : done(executor, 1) {}
    std::string bytes;
    Done done;
};

asio::awaitable<void> collect(std::shared_ptr<ErrorOutput> output, asio::posix::stream_descriptor stream) {
    std::array<char, 8192> buffer{};
    for (;;) {
        std::error_code error;
        const std::size_t count =
            co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        const std::size_t room = claude_error_output_bytes - std::min(claude_error_output_bytes, output->bytes.size());
        output->bytes.append(buffer.data(), std::min(count, room));
        if (error) break;
    }
    output->done.try_send(asio::error_code{}, true);
}

std::string claude_error_text(const Json& result) {
    if (const auto* text = json_string_member(result, "result")) return *text;
    std::string joined;
    if (const Json* errors = json_member(result, "errors"); errors && errors->is_array()) {
        for (const auto& error : *errors) {
            if (!error.is_string()) continue;
            if (!joined.empty()) joined += ' ';
            joined += error.get<std::string>();
        }
    }
    return joined;
}

struct Run {
    std::string streamed;
    std::string message;
    std::optional<std::string> result;
    bool result_seen = false;
};

// Handles one output line; a sentence ends the run.
std::expected<void, std::string> handle_line(Run& run, const Json& line, const DeltaTarget& target) {
    const auto* type = json_string_member(line, "type");
    if (!type) return {};
    if (*type == "stream_event") {
        const Json* event = json_member(line, "event");
        const Json* delta = event ? json_member(*event, "delta") : nullptr;
        const auto* event_type = event ? json_string_member(*event, "type") : nullptr;
        const auto* delta_type = delta ? json_string_member(*delta, "type") : nullptr;
        const auto* piece = delta ? json_string_member(*delta, "text") : nullptr;
        if (!event_type || *event_type != "content_block_delta" || !delta_type || *delta_type != "text_delta" || !piece) {
            return {};
        }
        if (run.streamed.size() + piece->size() > max_claude_text_bytes) return std::unexpected(claude_too_large);
        run.streamed += *piece;
        emit_phase_delta(target, run.streamed);
    } else if (*type == "assistant") {
        const Json* message = json_member(line, "message");
        const Json* content = message ? json_member(*message, "content") : nullptr;
        if (!content || !content->is_array()) return {};
        for (const auto& block : *content) {
            const auto* block_type = json_string_member(block, "type");
            if (!block_type) continue;
            if (*block_type == "tool_use") return std::unexpected(assistant_requested_tools);
            const auto* text = json_string_member(block, "text");
            if (*block_type != "text" || !text) continue;
            if (run.message.size() + text->size() > max_claude_text_bytes) return std::unexpected(claude_too_large);
            run.message += *text;
        }
    } else if (*type == "result") {
        const Json* is_error = json_member(line, "is_error");
        if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
            return std::unexpected(is_sign_in_error(claude_error_text(line)) ? claude_sign_in
                                                                             : claude_failed_check_limits);
        }
        if (const auto* text = json_string_member(line, "result")) {
            if (text->size() > max_claude_text_bytes) return std::unexpected(claude_too_large);
            run.result = *text;
        }
        run.result_seen = true;
    }
    return {};
}

}  // namespace

std::vector<std::string> claude_arguments(const std::string& system_prompt) {
    std::vector<std::string> arguments{"-p",
                                       "--output-format",
                                       "stream-json",
                                       "--verbose",
                                       "--include-partial-messages",
                                       "--no-session-persistence",
                                       "--tools",
                                       "",
                                       "--strict-mcp-config",
                                       "--disallowedTools",
                                       "mcp__*",
                                       "--disable-slash-commands"};
    if (!text::is_blank(system_prompt)) {
        arguments.emplace_back("--system-prompt");
        arguments.push_back(system_prompt);
    }
    return arguments;
}

asio::awaitable<std::expected<std::string, std::string>> run_claude_turn(InstalledTurn turn) {
    auto command = assistant_child_environment(turn.program, turn.workspace, platform::current_environment());
    if (!command) co_return std::unexpected(command.error());
    const auto arguments = claude_arguments(turn.system_prompt);
    auto spawned = co_await spawn_installed_assistant(*command, arguments, true);
    if (!spawned) co_return std::unexpected(spawned.error());
    auto& child = **spawned;

    auto executor = co_await asio::this_coro::executor;
    auto errors = std::make_shared<ErrorOutput>(executor);
    if (child.error()) {
        asio::co_spawn(executor, collect(errors, std::move(*child.error())), asio::detached);
        child.error().reset();
    } else {
        errors->done.try_send(asio::error_code{}, true);
    }

    Run run;
    const AssistantLineHandler handle = [&run, &target = turn.target](const Json& line) {
        return handle_line(run, line, target);
    };
    if (auto exchanged = co_await exchange_assistant_lines(child, std::move(turn.text), handle); !exchanged) {
        co_return std::unexpected(std::move(exchanged.error()));
    }
    const auto status = co_await child.wait();
    asio::error_code ignored;
    co_await errors->done.async_receive(asio::redirect_error(asio::use_awaitable, ignored));

    if (!run.result_seen || status != 0) {
        co_return std::unexpected(is_sign_in_error(text::utf8_lossy(errors->bytes)) ? claude_sign_in
                                                                                        : claude_failed_update);
    }
    if (!text::is_blank(run.streamed)) co_return std::move(run.streamed);
    for (std::string* answer : {run.result ? &*run.result : nullptr, &run.message}) {
        if (answer && !text::is_blank(*answer)) {
            emit_phase_delta(turn.target, *answer);
            co_return std::move(*answer);
        }
    }
    co_return std::unexpected(claude_failed_check_limits);
}

}  // namespace sorvel::ai
