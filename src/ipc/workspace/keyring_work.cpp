/*
 * Reads, stores and deletes the credentials of one data source, keeping the slow keyring calls off
 * the awaiting coroutine's thread. Each entry point packs its arguments into a lambda, and
 * keyring_task runs that lambda on the blocking pool and hands its outcome back. A refusal by the
 * credential store keeps the store's own sentence; only a task that ended without a result gets
 * the fixed one.
 */
#include "ipc/workspace/keyring_work.hpp"

#include "secret_sources/credential_store.hpp"

namespace sorvel::ipc {
namespace {

constexpr const char* keyring_task_failed = "The keyring operation could not complete.";

// Runs one keyring task on the blocking pool; a task that ends without a
// result (it threw) answers the fixed sentence. Callers pass a named lambda
// (see run_blocking).
template <class Work>
asio::awaitable<command::CommandOutcome> keyring_task(command::Runtime& runtime, Work work) {
    auto outcome = co_await command::run_blocking_caught(runtime, std::move(work));
    // The error that came with the lost result is dropped here, so the window sees only the fixed
    // sentence and not the text of an exception.
    if (!outcome) co_return command::fail(keyring_task_failed);
    co_return std::move(*outcome);
}

// Save and delete have nothing to report but success, so success becomes a JSON null and a failure
// carries the store's message unchanged.
command::CommandOutcome null_or_sentence(const std::expected<void, std::string>& done) {
    if (!done) return command::fail(done.error());
    return command::ReplyJson(nullptr);
}

}  // namespace

asio::awaitable<command::CommandOutcome> load_credentials_work(command::Runtime& runtime, std::string identifier,
                                                               std::string project_id, std::string profile_id,
                                                               model::ConnectionConfig config) {
    // Captures by copy, so the task owns its strings and settings and does not depend on this
    // coroutine's parameters while it runs on the pool.
    auto work = [=]() -> command::CommandOutcome {
        auto secrets = secret_sources::load_stored_credentials(identifier, project_id, profile_id, config);
        if (!secrets) return command::fail(secrets.error());
        return secret_sources::credential_secrets_json(*secrets);
    };
    co_return co_await keyring_task(runtime, std::move(work));
}

asio::awaitable<command::CommandOutcome> save_credentials_work(command::Runtime& runtime, std::string identifier,
                                                               std::string project_id, std::string profile_id,
                                                               model::ConnectionConfig config,
                                                               secret_sources::CredentialSecrets secrets) {
    // The secrets are copied into the task as well; inside it they are const and are only passed
    // on to the store.
    auto work = [=]() -> command::CommandOutcome {
        return null_or_sentence(
            secret_sources::save_stored_credentials(identifier, project_id, profile_id, config, secrets));
    };
    co_return co_await keyring_task(runtime, std::move(work));
}

asio::awaitable<command::CommandOutcome> delete_credentials_work(command::Runtime& runtime, std::string identifier,
                                                                 std::string project_id, std::string profile_id) {
    auto work = [=]() -> command::CommandOutcome {
        return null_or_sentence(secret_sources::delete_stored_credentials(identifier, project_id, profile_id));
    };
    co_return co_await keyring_task(runtime, std::move(work));
}

}  // namespace sorvel::ipc
