/*
 * Hands the assistant slot to one request at a time and finds the database console such a request
 * works on. begin_assistant_request enters the request as its window's waiting entry, then loops:
 * it looks at the slot under the lock and claims it, gives up, or raises the running request's
 * cancel signal and sleeps until woken. The guard it returns frees the slot on release and wakes
 * the waiters.
 */
#include "assistant/slot.hpp"

#include <utility>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "workspace/console_registry.hpp"

namespace sorvel::assistant {
namespace {

using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The waiting entry of a request that has not acquired the slot. Whenever the
// request ends without acquiring (also when its task is dropped), the entry
// goes if it is still this request's, and the other waiters look again.
class WaitingTicket {
public:
    WaitingTicket(Assistant& assistant, std::string window_label, std::string request_id)
        : assistant_(&assistant), window_label_(std::move(window_label)), request_id_(std::move(request_id)) {}
    WaitingTicket(const WaitingTicket&) = delete;
    WaitingTicket& operator=(const WaitingTicket&) = delete;
    ~WaitingTicket() {
        // Null after acquired(): the claim has already erased the entry, and waking the others
        // would gain nothing while the slot is taken.
        if (!assistant_) return;
        auto slot = assistant_->requests.lock();
        if (!slot) return;
        auto& state = **slot;
        if (auto entry = state.waiting.find(window_label_);
            entry != state.waiting.end() && entry->second.request_id == request_id_) {
            state.waiting.erase(entry);
        }
        state.wake_all();
    }
    void acquired() { assistant_ = nullptr; }

private:
    Assistant* assistant_;
    std::string window_label_;
    std::string request_id_;
};

bool any_not_preemptible(const AssistantSlot& state) {
    for (const auto& [window, waiting] : state.waiting) {
        if (!waiting.preemptible) return true;
    }
    return false;
}

}  // namespace

bool valid_request_id(std::string_view id) {
    if (id.size() < 8 || id.size() > 64) return false;
    for (unsigned char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

void AssistantGuard::release() {
    auto* assistant = std::exchange(assistant_, nullptr);
    if (!assistant) return;
    // Raised before the lock is tried, so the work is told to stop even when the slot cannot be
    // locked.
    if (cancel_) cancel_->raise();
    auto slot = assistant->requests.lock();
    if (!slot) return;
    auto& state = **slot;
    // The slot is cleared only while it still names this request, so a release cannot free a slot
    // held by another.
    if (state.running && state.running->window_label == window_label_ && state.running->request_id == request_id_) {
        state.running.reset();
        state.wake_all();
    }
}

asio::awaitable<SlotClaim> begin_assistant_request(Assistant& assistant, std::string window_label,
                                                   std::string request_id, bool preemptible) {
    if (!valid_request_id(request_id)) co_return std::unexpected(std::string(invalid_request));
    {
        auto slot = assistant.requests.lock();
        if (!slot) co_return std::unexpected(std::string(assistant_unavailable));
        auto& state = **slot;
        // Erasing uses up the remembered cancel, so it stops one start of this id and not a later
        // one.
        if (state.pre_cancelled.erase({window_label, request_id}) > 0) {
            co_return std::unexpected(std::string(request_canceled));
        }
        if (any_not_preemptible(state)) {
            if (preemptible) co_return SlotClaim(std::nullopt);
            co_return std::unexpected(std::string(assistant_busy));
        }
        if (state.running && state.running->window_label == window_label && state.running->request_id == request_id) {
            co_return std::unexpected(std::string(already_running));
        }
        // Replaces an older entry of this window, which can only be preemptible because of the
        // check above. The older request wakes, sees a foreign id and gives way, and its ticket
        // leaves the new entry alone.
        state.waiting[window_label] = WaitingRequest{request_id, preemptible};
        state.wake_all();
    }
    // Declared outside the locked blocks below, so on every return the slot lock is released
    // before the ticket's destructor takes it again.
    WaitingTicket ticket(assistant, window_label, request_id);
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // A fresh bell for each round, since wake_all drops the registered waiters. Its capacity
        // of one keeps a ring that comes before the receive starts.
        auto bell = std::make_shared<Bell>(executor, 1);
        {
            auto slot = assistant.requests.lock();
            if (!slot) co_return std::unexpected(std::string(assistant_unavailable));
            auto& state = **slot;
            // Registered before looking, so a change made after this look still rings.
            // Rung under the slot lock by others: the bell is posted, never run inline.
            state.change_waiters.push_back([bell, executor] {
                asio::post(executor, [bell] { bell->try_send(asio::error_code{}, true); });
            });
            if (state.pre_cancelled.erase({window_label, request_id}) > 0) {
                co_return std::unexpected(std::string(request_canceled));
            }
            auto own = state.waiting.find(window_label);
            if (own == state.waiting.end() || own->second.request_id != request_id) co_return SlotClaim(std::nullopt);
            if (preemptible && any_not_preemptible(state)) co_return SlotClaim(std::nullopt);
            if (!state.running) {
                state.waiting.erase(own);
                ticket.acquired();
                // The signal is shared by the slot and the guard: cancel_request, release_window
                // and stop_for_exit raise it through the slot, and the holder sees it through its
                // guard.
                auto cancel = std::make_shared<CancelSignal>();
                state.running = RunningRequest{window_label, request_id, cancel, preemptible};
                co_return SlotClaim(std::in_place, std::in_place, assistant, window_label, request_id, cancel);
            }
            if (!state.running->preemptible) {
                if (preemptible) co_return SlotClaim(std::nullopt);
                co_return std::unexpected(std::string(assistant_busy));
            }
            if (preemptible && state.running->window_label != window_label) co_return SlotClaim(std::nullopt);
            // Only a preemptible request is stopped here. If window A runs an inline completion
            // and window B asks with preemptible false, B raises A's signal and sleeps; A's guard
            // clears the slot and rings, and B's next round claims it.
            state.running->cancel->raise();
        }
        asio::error_code rung;
        co_await bell->async_receive(asio::redirect_error(asio::use_awaitable, rung));
        if (rung == asio::error::operation_aborted) co_return SlotClaim(std::nullopt);  // the caller gave up
    }
}

std::expected<database::ConsoleSession, std::string> find_assistant_session(workspace::ProjectWindows& windows,
                                                                            const std::string& window_label,
                                                                            const std::string& connection_id) {
    auto consoles = workspace::window_console_sessions(windows, window_label);
    if (!consoles) return std::unexpected(std::move(consoles.error()));
    for (const auto& [session_id, console] : *consoles) {
        // The reason a console fails the check is dropped; if none passes, the caller gets
        // connection_changed.
        if (check_session_connection(console, connection_id)) return console;
    }
    return std::unexpected(std::string(connection_changed));
}

std::expected<void, std::string> check_session_connection(const database::ConsoleSession& console,
                                                          const std::string& connection_id) {
    auto locked = database::lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error().message));
    auto session = database::connected_session_snapshot(**locked);
    if (!session) return std::unexpected(std::move(session.error().message));
    if (session->connection_id != connection_id) return std::unexpected(std::string(connection_changed));
    return {};
}

}  // namespace sorvel::assistant
