#pragma once

// The command vocabulary: replies, a call and its reply channel, the context a body runs in.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvel::command {

class Events;
class FileDialogs;
class Runtime;
struct AppConfig;

// Replies keep the members of records in their declared order.
using ReplyJson = nlohmann::ordered_json;

// A command's answer: its JSON result, or an error value (a sentence as a
// JSON string, or the error record as a JSON object).
using CommandOutcome = std::expected<ReplyJson, ReplyJson>;

inline CommandOutcome fail(std::string sentence) { return std::unexpected(ReplyJson(std::move(sentence))); }

// The one way back to the waiting call. Sends at most once; a channel dropped
// without an answer still answers, so no call waits for ever.
class ReplyChannel {
public:
    using Sender = std::function<void(CommandOutcome)>;

    ReplyChannel() = default;
    explicit ReplyChannel(Sender sender) : sender_(std::move(sender)) {}
    ReplyChannel(ReplyChannel&& other) noexcept : sender_(std::exchange(other.sender_, nullptr)) {}
    ReplyChannel& operator=(ReplyChannel&& other) noexcept {
        if (this != &other) {
            abandon();
            sender_ = std::exchange(other.sender_, nullptr);
        }
        return *this;
    }
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    ~ReplyChannel() { abandon(); }

    void send(CommandOutcome outcome) {
        if (auto sender = std::exchange(sender_, nullptr)) sender(std::move(outcome));
    }
    bool open() const { return static_cast<bool>(sender_); }

private:
    void abandon() {
        if (sender_) send(fail("The command ended without an answer."));
    }
    Sender sender_;
};

// What the shell hands to the command handler for one call.
struct CommandCall {
    struct Bytes {
        std::vector<unsigned char> data;
    };
    std::string name;
    std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
    std::string window_label;
    ReplyChannel reply;
};

// The command handler as the shell sees it. Main thread.
struct CommandHandler {
    std::function<bool(std::string_view name)> known;  // a command of the table
    std::function<bool(CommandCall& call)> invoke;     // false: no command has the name; the call is untouched
};

// The implicit parameters of a command body: the runtime it runs on, the
// events it may send, the native file dialogs, the fixed configuration and
// the calling window. The state objects a body needs are handed to it by the
// command table.
struct CommandContext {
    Runtime& runtime;
    const Events& events;
    const FileDialogs& dialogs;
    const AppConfig& config;
    std::string window_label;
};

}  // namespace sorvel::command
