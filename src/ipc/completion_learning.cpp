/*
 * Runs the completion learning commands by handing the store's file work to the blocking pool and
 * turning the result into a reply. Each command wraps its store operation in a lambda that takes
 * only a path; run_change finds that path, runs the lambda and returns one LearningResult. Loading
 * replies with the state directly, while recording and configuring go through announce. The store
 * is captured by reference and must outlive the awaited call.
 */
#include "ipc/completion_learning.hpp"

#include <filesystem>
#include <utility>

#include "command/app_config.hpp"
#include "command/events.hpp"
#include "command/runtime.hpp"
#include "completion_learning/learning_store.hpp"
#include "ipc/record_reply.hpp"

namespace sorvel::ipc {
namespace {

namespace learning = completion_learning;
using command::CommandOutcome;
using LearningResult = std::expected<learning::CompletionLearningState, std::string>;

// Runs one store change on the blocking pool; a body that ends abnormally
// answers the unavailable sentence (its lock is then marked broken).
template <class Change>
asio::awaitable<LearningResult> run_change(command::CommandContext& context, Change change) {
    auto path = learning::completion_learning_path(context.config.identifier);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // The closure owns the change and the path, so the pool thread does not depend on this
    // coroutine's locals; the store itself is still reached by reference.
    auto work = [change = std::move(change), path = std::move(*path)]() mutable { return change(path); };
    auto result = co_await command::run_blocking_caught(context.runtime, std::move(work));
    // Two results are nested here: the outer one is empty when the body ended abnormally, the
    // inner one is the store's own answer, whose error sentence is passed on unchanged.
    if (!result) co_return std::unexpected(std::string(learning::learning_unavailable));
    co_return std::move(*result);
}

// The reply of a change; the state also goes to every window, after the lock was released.
CommandOutcome announce(command::CommandContext& context, const LearningResult& result) {
    auto reply = record_reply(result);
    // A failed change emits nothing. The event carries the same JSON as the reply, so the caller
    // and the windows see one state.
    if (reply) context.events.emit(command::EventTarget::all(), completion_learning_changed, *reply);
    return reply;
}

}  // namespace

asio::awaitable<CommandOutcome> load_completion_learning(command::CommandContext& context,
                                                         learning::CompletionLearning& store) {
    auto load = [&store](const std::filesystem::path& path) { return learning::load_learning(store, path); };
    co_return record_reply(co_await run_change(context, std::move(load)));
}

asio::awaitable<CommandOutcome> record_completion_selection(command::CommandContext& context,
                                                            learning::CompletionLearning& store, std::string scope,
                                                            std::string learning_context, std::string candidate,
                                                            std::string selection_id) {
    learning::Selection selection{std::move(scope), std::move(learning_context), std::move(candidate),
                                  std::move(selection_id)};
    auto record = [&store, selection = std::move(selection)](const std::filesystem::path& path) {
        return learning::record_selection(store, path, selection);
    };
    co_return announce(context, co_await run_change(context, std::move(record)));
}

asio::awaitable<CommandOutcome> configure_completion_learning(command::CommandContext& context,
                                                              learning::CompletionLearning& store,
                                                              std::optional<bool> enabled, bool reset) {
    // An absent `enabled` is passed on as absent, which keeps it distinct from an explicit false.
    auto configure = [&store, enabled, reset](const std::filesystem::path& path) {
        return learning::configure_learning(store, path, enabled, reset);
    };
    co_return announce(context, co_await run_change(context, std::move(configure)));
}

}  // namespace sorvel::ipc
