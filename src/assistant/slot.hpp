#pragma once

// Claiming the single AI request slot, and finding the console an assistant
// request works on. Lock order: the window registry, then a console; the
// slot's own lock is never held with either, nor across a wait.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "assistant/state.hpp"
#include "database/console_session.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::assistant {

inline constexpr const char* invalid_request = "Invalid assistant request.";
inline constexpr const char* assistant_unavailable = "Local assistant is unavailable.";
inline constexpr const char* request_canceled = "Operation canceled.";
inline constexpr const char* assistant_busy = "The assistant is busy. Finish or cancel the current request.";
inline constexpr const char* already_running = "This assistant request is already running.";
inline constexpr const char* connection_changed = "The database connection changed. Reopen the query assistant.";

// 8 to 64 bytes of ASCII letters, digits and '-'.
bool valid_request_id(std::string_view id);

// Holds the slot for one request; the slot is free again once the guard goes.
class AssistantGuard {
public:
    AssistantGuard(Assistant& assistant, std::string window_label, std::string request_id,
                   std::shared_ptr<CancelSignal> cancel)
        : assistant_(&assistant), window_label_(std::move(window_label)), request_id_(std::move(request_id)),
          cancel_(std::move(cancel)) {}
    AssistantGuard(AssistantGuard&& other) noexcept
        : assistant_(std::exchange(other.assistant_, nullptr)), window_label_(std::move(other.window_label_)),
          request_id_(std::move(other.request_id_)), cancel_(std::move(other.cancel_)) {}
    AssistantGuard& operator=(AssistantGuard&&) = delete;
    AssistantGuard(const AssistantGuard&) = delete;
    ~AssistantGuard() { release(); }

    const std::string& window_label() const { return window_label_; }
    const std::string& request_id() const { return request_id_; }
    const std::shared_ptr<CancelSignal>& cancel() const { return cancel_; }

    // Stops work that still holds the token and frees the slot. Never fails.
    void release();

private:
    Assistant* assistant_;
    std::string window_label_;
    std::string request_id_;
    std::shared_ptr<CancelSignal> cancel_;
};

// The guard when acquired; none when the request gave way (a newer request of
// its window replaced it, its window closed, or an inline completion yields);
// otherwise the sentence that refuses it.
using SlotClaim = std::expected<std::optional<AssistantGuard>, std::string>;

asio::awaitable<SlotClaim> begin_assistant_request(Assistant& assistant, std::string window_label,
                                                   std::string request_id, bool preemptible);

// The window's console (shared one first) connected to that data source.
std::expected<database::ConsoleSession, std::string> find_assistant_session(workspace::ProjectWindows& windows,
                                                                            const std::string& window_label,
                                                                            const std::string& connection_id);

// Whether the console is still connected to that data source. Keeps nothing locked.
std::expected<void, std::string> check_session_connection(const database::ConsoleSession& console,
                                                          const std::string& connection_id);

}  // namespace sorvel::assistant
