/*
 * Routes one model turn to the local engine, the cloud server or an installed command-line
 * assistant, and passes back its answer or an error sentence. run_provider_turn owns the
 * application handle and the turn in its coroutine frame, and the three branch coroutines borrow
 * them from there, moving the prompt parts out as they go, so a turn is used up by one run. The
 * cloud branch first obtains approved settings if the turn carries none. The installed branch
 * races its runner against a deadline and the cancel signal.
 */
#include "ai/dispatch/dispatch.hpp"

#include <limits>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ai/cloud/cloud_turn.hpp"
#include "ai/dispatch/local_turn.hpp"
#include "ai/installed/claude/claude_turn.hpp"
#include "ai/installed/codex/codex_turn.hpp"
#include "ai/installed/discovery.hpp"
#include "ai/installed/gemini/antigravity_turn.hpp"
#include "command/app_config.hpp"
#include "common/deadline.hpp"
#include "platform/child_run.hpp"
#include "platform/paths.hpp"

namespace sorvel::ai {
namespace {

using Answer = std::expected<std::string, std::string>;

// Resumes once the signal is raised (at once when it already was).
asio::awaitable<void> until_cancelled(std::shared_ptr<CancelSignal> cancel) {
    using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    // The one slot holds a ring that comes before the receive starts, as happens when the signal
    // is already raised. The callback shares the channel because it may outlive this wait.
    auto bell = std::make_shared<Bell>(co_await asio::this_coro::executor, 1);
    cancel->on_raise([bell] { bell->try_send(asio::error_code{}, true); });
    asio::error_code ignored;
    co_await bell->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<Answer> run_installed_runner(InstalledProvider provider, InstalledTurn turn) {
    switch (provider) {
    case InstalledProvider::codex:
        co_return co_await run_codex_turn(std::move(turn));
    case InstalledProvider::gemini:
        co_return co_await run_antigravity_turn(std::move(turn));
    case InstalledProvider::claude:
        // Claude leaves the switch for the return below, so the function returns an answer on any
        // path.
        break;
    }
    co_return co_await run_claude_turn(std::move(turn));
}

asio::awaitable<Answer> installed_turn(ProviderTurn& turn, InstalledProvider provider) {
    // A reference into turn, read again after the run. That is why turn.target is copied into the
    // runner's turn below and not moved.
    const auto& cancel = turn.target.cancel;
    auto text = installed_prompt_text(turn.prompt, turn.conversation);
    if (!text) co_return std::unexpected(text.error());
    if (cancel->raised()) co_return std::unexpected(operation_canceled);
    // Holds the sum at the largest size_t instead of letting it wrap to a small number that would
    // pass the limit. The text counted is the JSON form when there is a conversation: 1000000
    // bytes of system prompt and 48576 of text just fit, one more byte is refused.
    const std::size_t size = turn.system_prompt.size() > std::numeric_limits<std::size_t>::max() - text->size()
                                 ? std::numeric_limits<std::size_t>::max()
                                 : turn.system_prompt.size() + text->size();
    if (size > max_installed_input_bytes) co_return std::unexpected(installed_context_too_large);
    auto program =
        locate_assistant_binary(provider_name(provider), platform::home_directory(), platform::current_environment());
    if (!program) co_return std::unexpected(installed_tool_missing);
    // Declared before the run so that the child goes first and the folder after it.
    auto workspace = create_private_workspace();
    if (!workspace) co_return std::unexpected(workspace.error());

    InstalledTurn runner_turn{*program, workspace->path(), std::move(turn.system_prompt), std::move(*text),
                              turn.target};
    // Calling a coroutine only creates it; neither the runner nor its deadline starts until the
    // combined wait below.
    auto runner = run_installed_runner(provider, std::move(runner_turn));
    auto limited = with_deadline(std::move(runner), installed_turn_limit);
    auto cancelled = until_cancelled(cancel);
    using namespace asio::experimental::awaitable_operators;
    // The operand order fixes the indexes: 0 for the cancel, 1 for the runner. When one side ends
    // the other is cancelled and waited for, so the workspace folder is still there while the
    // runner winds down.
    auto outcome = co_await (std::move(cancelled) || std::move(limited));
    // A cancel wins over everything that finished at the same time.
    if (cancel->raised() || outcome.index() == 0) co_return std::unexpected(operation_canceled);
    // Two layers: the outer one is empty when the 180 seconds ran out, the inner one is the
    // runner's own answer or error.
    auto& finished = std::get<1>(outcome);
    if (!finished) co_return std::unexpected(installed_timed_out);
    co_return std::move(*finished);
}

asio::awaitable<Answer> cloud_turn(const ProviderApp& app, ProviderTurn& turn) {
    // A snapshot already on the turn is used as it is, without asking for approval again;
    // run_cloud_turn still compares its revision with the current one.
    if (!turn.cloud_snapshot) {
        if (turn.target.cancel->raised()) co_return std::unexpected(operation_canceled);
        // Runs on the blocking pool because the first use of the settings reads their file. It
        // captures a pointer and a copy of the identifier, so it does not refer back to this
        // frame.
        auto work = [cloud = app.cloud, identifier = app.identifier]() -> std::expected<CloudTurnSettings, std::string> {
            auto path = cloud_config_path(identifier);
            if (!path) return std::unexpected(storage_unavailable);
            return require_cloud_approval(*cloud, *path);
        };
        auto settings = co_await command::run_blocking(*app.runtime, std::move(work));
        if (!settings) co_return std::unexpected(settings.error());
        turn.cloud_snapshot = std::move(*settings);
    }
    // The token limit is not passed on: the cloud side picks its own from inline_completion.
    CloudTurn cloud{std::move(turn.system_prompt), std::move(turn.conversation), std::move(turn.prompt),
                    turn.inline_completion, std::move(turn.target)};
    co_return co_await run_cloud_turn(*app.runtime, std::move(*turn.cloud_snapshot), std::move(cloud));
}

asio::awaitable<Answer> local_turn(const ProviderApp& app, ProviderTurn& turn, const LocalProvider& local) {
    // A null pointer means no local model is offered, so the turn ends here before its parts are
    // moved out.
    if (!app.local_models) co_return std::unexpected(unsupported_local_model);
    LocalTurn job{local.model_id,   std::move(turn.system_prompt), std::move(turn.prompt), std::move(turn.conversation),
                  turn.max_tokens,  turn.inline_completion,        turn.started,           std::move(turn.target)};
    std::string identifier = app.identifier;
    co_return co_await run_local_turn(*app.runtime, *app.local_models, std::move(identifier), std::move(job));
}

}  // namespace

// Only the identifier is copied. The runtime, events, cloud state and local models are kept as
// pointers and must outlive each turn started with the result.
ProviderApp provider_app(const command::CommandContext& context, CloudState& cloud,
                         local_model::LocalModels& local_models) {
    return ProviderApp{&context.runtime, &context.events, &cloud, context.config.identifier, &local_models};
}

asio::awaitable<Answer> run_provider_turn(ProviderApp app, ProviderTurn turn) {
    if (const auto* local = std::get_if<LocalProvider>(&turn.provider)) {
        const LocalProvider chosen = *local;
        co_return co_await local_turn(app, turn, chosen);
    }
    if (std::holds_alternative<CloudProvider>(turn.provider)) co_return co_await cloud_turn(app, turn);
    // Installed assistants are what remains after the two tests above; a new kind of provider
    // needs its own branch before this, or std::get throws.
    const InstalledProvider installed = std::get<InstalledChoice>(turn.provider).provider;
    co_return co_await installed_turn(turn, installed);
}

TurnRunner provider_turn_runner(ProviderApp app) {
    // Passes app by value into the coroutine, so a running turn keeps its own copy even if the
    // runner is destroyed first.
    return [app](ProviderTurn turn) { return run_provider_turn(app, std::move(turn)); };
}

std::expected<std::string, std::string> installed_prompt_text(const std::string& prompt,
                                                              const std::vector<ChatMessage>& conversation) {
    // Without a conversation the prompt goes out as plain text, with no JSON around it and no
    // UTF-8 replacement.
    if (conversation.empty()) return prompt;
    nlohmann::json object = nlohmann::json::object();
    object["recentConversation"] = messages_to_json(conversation);
    object["request"] = prompt;
    // Invalid UTF-8 would make the writer throw; replace it rather than fail the turn.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<platform::TemporaryFolder, std::string> create_private_workspace() {
    std::error_code error;
    // The error_code form reports a missing temporary directory as a value, so it becomes the same
    // sentence as a failed creation and does not throw.
    const auto system_temporary = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(workspace_not_prepared);
    auto folder = platform::create_temporary_folder(system_temporary, "sorvel-chat-", 0700);
    if (!folder) return std::unexpected(workspace_not_prepared);
    // Ownership moves to the caller, whose scope decides how long the folder lives.
    return std::move(*folder);
}

}  // namespace sorvel::ai
