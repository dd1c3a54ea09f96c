/*
 * Admits a chat request, claims the window's assistant slot and runs the pipeline. Admission
 * differs by provider: a cloud choice yields settings for the turn, an installed one yields an
 * ApprovalWatch that stays subscribed while the chat runs. The console session is looked up next,
 * and the slot is claimed only after these checks have passed, so a refused request never occupies
 * it. With a watch, the pipeline races against approval_changed, and a change of approval replaces
 * whatever answer the pipeline had.
 */
#include "ai/chat/chat_command.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ai/chat/chat_pipeline.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/grants/grants.hpp"
#include "ai/prompts/chat_limits.hpp"
#include "assistant/slot.hpp"

namespace sorvel::ai {
namespace {

using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
using ChatOutcome = std::expected<ChatResponse, AppError>;

std::unexpected<AppError> refused(std::string sentence) {
    return std::unexpected(app_error_from_message(std::move(sentence)));
}

// The approval a running installed chat depends on: rung once anything is
// announced for its assistant after the check.
struct ApprovalWatch {
    // This flag is what decides whether the approval changed; the bell only wakes the waiting
    // coroutine. It is shared because the subscription's callback writes it while the chat reads
    // it.
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Bell> bell;
    RevisionFeed::Subscription subscription;
};

// Runs as blocking work, since it takes the settings lock and may read the grants from storage.
// The lock is held from the check until the subscription exists. The cache is filled on first use
// and reused afterwards.
std::expected<ApprovalWatch, std::string> admit_installed(Grants& grants, const std::string& identifier,
                                                          const InstalledChoice& choice, const asio::any_io_executor& executor) {
    auto path = grants_path(identifier);
    if (!path) return std::unexpected(std::string(grants_unavailable));
    auto locked = grants.settings.lock();
    if (!locked) return std::unexpected(std::string(grants_unavailable));
    auto& cached = **locked;
    if (!cached) {
        auto read = read_grants(*path);
        if (!read) return std::unexpected(std::move(read.error()));
        cached = std::move(*read);
    }
    const auto index = static_cast<std::size_t>(choice.provider);
    // Being approved is not enough: the revision must also match the one the request was made
    // with. A choice carrying revision 4 is refused once the grants stand at 5.
    if (!cached->approved[index] || cached->revision_of(choice.provider) != choice.revision) {
        return std::unexpected(std::string(installed_not_approved));
    }
    // One buffered ring is enough. A further try_send on a full channel fails without harm,
    // because the flag is already set.
    auto bell = std::make_shared<Bell>(executor, 1);
    auto changed = std::make_shared<std::atomic<bool>>(false);
    // Subscribed under the settings lock: a change is announced under it too, so none slips between.
    auto subscription = RevisionFeed::subscribe(grants.changes[index], [changed, bell, executor] {
        // Set before the ring is posted, so whoever the bell wakes finds the flag true.
        changed->store(true, std::memory_order_release);
        // Posting moves the ring onto the chat's executor, so the announcer does not resume the
        // chat from inside its own call.
        asio::post(executor, [bell] { bell->try_send(asio::error_code{}, true); });
    });
    return ApprovalWatch{std::move(changed), std::move(bell), std::move(subscription)};
}

// Ends once the watched approval changes; the chat's work is then told to stop.
asio::awaitable<void> approval_changed(const ApprovalWatch& watch, std::shared_ptr<CancelSignal> cancel) {
    // The flag is tested before the first wait, so a change that came earlier ends the loop at
    // once.
    while (!watch.changed->load(std::memory_order_acquire)) {
        asio::error_code ignored;
        co_await watch.bell->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
        // Aborted means the pipeline finished first and the race cancelled this wait; the cancel
        // signal must then stay unraised.
        if (ignored == asio::error::operation_aborted) co_return;
    }
    cancel->raise();
}

asio::awaitable<ChatOutcome> run_watched(ChatRun run, const ApprovalWatch& watch) {
    using namespace asio::experimental::awaitable_operators;
    // Looking up the console and claiming the slot take time after admission; a change in that gap
    // stops the chat before any model turn.
    if (watch.changed->load(std::memory_order_acquire)) co_return refused(installed_permissions_changed);
    // Copied out before run is moved into the pipeline on the next line.
    auto cancel = run.cancel;
    auto pipeline = run_chat_pipeline(std::move(run));
    auto changed = approval_changed(watch, cancel);
    auto outcome = co_await (std::move(pipeline) || std::move(changed));
    // The flag is read again even when the pipeline won, so an answer that finished just as the
    // approval changed is discarded. Index 1 means the watcher ended first.
    if (watch.changed->load(std::memory_order_acquire) || outcome.index() == 1) {
        co_return refused(installed_permissions_changed);
    }
    co_return std::move(std::get<0>(outcome));
}

}  // namespace

asio::awaitable<ChatOutcome> run_ai_chat(ChatParts parts, std::string window_label, std::string request_id,
                                         Provider provider, ChatRequest request) {
    if (auto limits = check_chat_limits(request); !limits) co_return refused(std::move(limits.error()));

    const auto executor = co_await asio::this_coro::executor;
    std::optional<CloudTurnSettings> cloud;
    std::optional<ApprovalWatch> approval;
    if (std::holds_alternative<CloudProvider>(provider)) {
        auto admit = [&cloud_state = parts.cloud, identifier = parts.identifier]()
            -> std::expected<CloudTurnSettings, std::string> {
            auto path = cloud_config_path(identifier);
            if (!path) return std::unexpected(std::string(cloud_storage_unavailable));
            return require_cloud_approval(cloud_state, *path);
        };
        auto admitted = co_await command::run_blocking_caught(parts.runtime, std::move(admit));
        // Two layers of failure: the outer one is the blocking call itself failing, the inner one
        // is the sentence admit refused with.
        if (!admitted) co_return refused(settings_unavailable);
        if (!*admitted) co_return refused(std::move(admitted->error()));
        cloud = std::move(**admitted);
    } else if (const auto* installed = std::get_if<InstalledChoice>(&provider)) {
        auto admit = [&grants = parts.grants, identifier = parts.identifier, choice = *installed, executor] {
            return admit_installed(grants, identifier, choice, executor);
        };
        auto admitted = co_await command::run_blocking_caught(parts.runtime, std::move(admit));
        if (!admitted) co_return refused(grants_unavailable);
        if (!*admitted) co_return refused(std::move(admitted->error()));
        approval.emplace(std::move(**admitted));
    }

    std::optional<database::ConsoleSession> console;
    if (request.connection_id) {
        auto found = assistant::find_assistant_session(parts.windows, window_label, *request.connection_id);
        if (!found) co_return refused(std::move(found.error()));
        if (auto same = assistant::check_session_connection(*found, *request.connection_id); !same) {
            co_return refused(std::move(same.error()));
        }
        console = std::move(*found);
    }

    auto claim = co_await assistant::begin_assistant_request(parts.assistant, window_label, request_id, false);
    if (!claim) co_return refused(std::move(claim.error()));
    // An empty claim is not an error: it means the slot is taken.
    if (!*claim) co_return refused(chat_busy);
    assistant::AssistantGuard guard = std::move(**claim);

    // The last message is the current question and is left out of the history. The range needs at
    // least one message, and it is copied before request is moved below.
    std::vector<ChatMessage> history(request.messages.begin(), request.messages.end() - 1);
    ChatRun run{&parts.runtime, &parts.events, window_label, request_id, std::move(provider), std::move(request),
                std::move(history), std::move(cloud), std::move(console), guard.cancel(), parts.run_turn, parts.budget};
    ChatOutcome outcome = refused(chat_canceled);
    if (approval) {
        outcome = co_await run_watched(std::move(run), *approval);
    } else {
        outcome = co_await run_chat_pipeline(std::move(run));
    }
    guard.release();
    co_return outcome;
}

}  // namespace sorvel::ai
