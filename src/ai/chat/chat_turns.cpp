/*
 * Runs single model turns for a chat run and stops them on cancellation or when the time budget is
 * used up. The turn kind selects system text, token limit, phase and use of history; these fill a
 * ProviderTurn that is awaited while a timer runs beside it. Checkpoint and turn both measure from
 * the start time they are given, so one budget covers a whole run only if its calls share that
 * value. The timer stops a turn through the run's own cancel signal, and a separate flag tells the
 * two causes apart.
 */
#include "ai/chat/chat_turns.hpp"

#include <atomic>
#include <memory>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "ai/chat/chat_prompts.hpp"
#include "assistant/slot.hpp"
#include "query_builder/table_discovery.hpp"

namespace sorvel::ai {
namespace {

using Clock = std::chrono::steady_clock;

struct KindRules {
    std::string_view system_text;
    unsigned max_tokens;
    // Phase handed to the delta target; empty for discover, inspect and review.
    std::optional<ChatPhase> streams;
    bool history;
};

KindRules rules_of(TurnKind kind) {
    switch (kind) {
        case TurnKind::discover: return {query_builder::table_discovery_system_text, 256, std::nullopt, false};
        case TurnKind::inspect: return {inspection_system_text, 768, std::nullopt, false};
        case TurnKind::answer_with_history: return {chat_system_text, 1536, ChatPhase::generate, true};
        case TurnKind::answer: return {chat_system_text, 1536, ChatPhase::generate, false};
        case TurnKind::review: return {review_system_text, 1536, std::nullopt, false};
        case TurnKind::repair: return {chat_system_text, 1536, ChatPhase::repair, false};
    }
    return {chat_system_text, 1536, std::nullopt, false};
}

// What is left of the budget; a clock that runs backwards counts as no time passed.
Clock::duration remaining(Clock::time_point start, Clock::duration budget) {
    // With 50 s passed of a 180 s budget this gives 130 s; zero is the value run_model_turn tests
    // for no time left.
    const auto now = Clock::now();
    const auto passed = now > start ? now - start : Clock::duration::zero();
    return passed >= budget ? Clock::duration::zero() : budget - passed;
}

}  // namespace

std::expected<void, std::string> chat_checkpoint(const ChatRun& run, Clock::time_point start) {
    if (run.cancel->raised()) return std::unexpected(std::string(chat_canceled));
    const auto now = Clock::now();
    // The cast drops fractions: under a 180 s budget 179.9 s counts as 179 and passes, 180.0 s
    // stops the run.
    if (now > start && std::chrono::duration_cast<std::chrono::seconds>(now - start) >= run.budget) {
        return std::unexpected(std::string(chat_time_limit));
    }
    // Without a console or a connection id there is nothing to compare, so the run goes on.
    if (run.console && run.request.connection_id) {
        if (auto same = assistant::check_session_connection(*run.console, *run.request.connection_id); !same) {
            return std::unexpected(std::move(same.error()));
        }
    }
    return {};
}

// The run is held by reference across the await, so it must outlive the returned awaitable.
asio::awaitable<std::expected<std::string, std::string>> run_model_turn(const ChatRun& run, std::string prompt,
                                                                         Clock::time_point start, TurnKind kind) {
    if (run.cancel->raised()) co_return std::unexpected(std::string(chat_canceled));
    const auto left = remaining(start, run.budget);
    if (left == Clock::duration::zero()) co_return std::unexpected(std::string(chat_time_limit));
    const auto rules = rules_of(kind);

    ProviderTurn turn;
    turn.prompt = std::move(prompt);
    if (rules.history) turn.conversation = run.history;
    turn.cloud_snapshot = run.cloud;
    turn.started = start;
    turn.system_prompt = std::string(rules.system_text);
    turn.max_tokens = rules.max_tokens;
    turn.provider = run.provider;
    turn.target = DeltaTarget{run.events, run.window_label, run.request_id, rules.streams, run.cancel};

    // At the deadline the request's cancel signal stops the turn wherever it runs.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    asio::steady_timer deadline(co_await asio::this_coro::executor, left);
    // Cancelling the timer still runs this handler, possibly after the coroutine has ended, so it
    // keeps its own copies of what it uses.
    deadline.async_wait([expired, cancel = run.cancel](const asio::error_code& error) {
        if (error) return;
        // Set before the signal is raised, so that a turn woken by the signal finds the cause
        // already recorded.
        expired->store(true);
        cancel->raise();
    });
    auto answer = co_await run.run_turn(std::move(turn));
    deadline.cancel();
    // Must come before the cancel test: the deadline raises the same signal, and the other order
    // would report a timeout as a cancellation.
    if (expired->load()) co_return std::unexpected(std::string(chat_time_limit));
    if (run.cancel->raised()) co_return std::unexpected(std::string(chat_canceled));
    co_return answer;
}

void announce_phase(const ChatRun& run, ChatPhase phase, const std::string& text) {
    if (run.cancel->raised() || !run.events) return;
    emit_chat_delta(*run.events, run.window_label, ChatDelta{run.request_id, text, phase});
}

}  // namespace sorvel::ai
