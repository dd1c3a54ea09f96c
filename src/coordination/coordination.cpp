/*
 * Lets the open windows vote before a quit or an update restart goes ahead. A request is recorded
 * under the coordination lock and its id is sent to the windows; their answers through quit_ready,
 * or the timer, then move the record on. The outcome goes to finish_coordination once the lock is
 * released, and it exits, installs or announces the cancellation. An agreed update ends the event
 * loop from a background task with the restart status.
 */
#include "coordination/coordination.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "coordination/window_consoles.hpp"
#include "secret_sources/broker_image.hpp"
#include "updates/install.hpp"
#include "updates/install_location.hpp"
#include "updates/updater.hpp"

namespace sorvel::coordination {
namespace {

void install_update_task(Scope scope) {
    scope.runtime.spawn([scope]() -> asio::awaitable<void> {
        updates::Updater updater{scope.runtime, scope.updates,
                                 [scope](const updates::UpdateStatus& status) { emit_update_status(scope, status); },
                                 {}, secret_sources::broker_image(), std::string(updates::install_prefix)};
        auto installed = co_await updates::install_downloaded_update(std::move(updater));
        // Installed: the loop ends with the restart status and the new version starts.
        if (installed) {
            scope.exit(updates::restart_exit_code);
            co_return;
        }
        // The request has already ended as completed, so a failed installation reuses the
        // cancellation event to tell the windows that no restart follows.
        scope.events.emit(EventTarget::all(), "workspace-quit-cancelled", nullptr);
    });
}

void start_installation(Scope scope) {
    auto& updates = scope.updates;
    // exchange sets the flag and reads its old value in one step, so a second caller sees true and
    // leaves. handle_exit_requested reads the same flag to hold the exit.
    if (updates.install_running.exchange(true)) return;
    // The lambda returns a copy, so the status is published after its lock is released. Without
    // the lock there is no copy: the event is skipped and the installation still starts.
    auto installing = updates.status.with([](updates::UpdateStatus& status) {
        status.phase = "installing";
        status.revision += 1;
        return status;
    });
    if (installing) emit_update_status(scope, *installing);
    install_update_task(scope);
}

}  // namespace

std::expected<std::uint64_t, std::string> start_coordination(Scope scope, CoordinationKind kind) {
    const auto labels = scope.window_labels();
    auto& coordination = scope.windows.coordination;
    auto started = coordination.with([&](CoordinationRecord& record) {
        return begin_coordination(record, kind, {labels.begin(), labels.end()});
    });
    // An empty outer value means the lock was unavailable; an inner error means begin_coordination
    // refused. The id therefore sits two dereferences deep.
    if (!started) return std::unexpected(std::string(coordination_unavailable));
    if (!*started) return std::unexpected(started->error());
    const std::uint64_t id = **started;
    scope.events.emit(EventTarget::all(), kind == CoordinationKind::update ? "workspace-update" : "workspace-quit",
                      model::write_json_value(CoordinationRequest{id}));
    return id;
}

void spawn_coordination_timeout(Scope scope, std::uint64_t request_id, CoordinationKind kind) {
    scope.runtime.spawn([scope, request_id, kind]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, coordination_timeout);
        std::error_code waited;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
        auto expired = scope.windows.coordination.with(
            [&](CoordinationRecord& record) { return expire_coordination(record, request_id); });
        // The id keeps a late timer harmless to its successor: if request 7 has completed and 8 is
        // active, expiring 7 yields keep_waiting and 8 runs on.
        if (!expired || expired->outcome != CoordinationOutcome::cancelled) co_return;
        finish_coordination(scope, {CoordinationOutcome::cancelled, kind});
    });
}

void finish_coordination(Scope scope, CoordinationResult result) {
    switch (result.outcome) {
        case CoordinationOutcome::keep_waiting:
            return;
        case CoordinationOutcome::cancelled:
            if (result.kind == CoordinationKind::update) fail_update(scope, installation_canceled, true);
            scope.events.emit(EventTarget::all(), "workspace-quit-cancelled", nullptr);
            return;
        case CoordinationOutcome::completed:
            if (result.kind == CoordinationKind::quit) scope.exit(0);
            else if (result.kind == CoordinationKind::update) start_installation(scope);
            return;
    }
}

void emit_update_status(Scope scope, const updates::UpdateStatus& status) {
    scope.events.emit(EventTarget::all(), "update-status", model::write_json_value(status));
}

std::string fail_update(Scope scope, std::string text, bool downloaded_usable) {
    return updates::fail_update(scope.updates, [scope](const updates::UpdateStatus& status) { emit_update_status(scope, status); },
                                std::move(text), downloaded_usable);
}

asio::awaitable<command::CommandOutcome> quit_ready(command::CommandContext& context, Scope scope, bool saved,
                                           std::optional<std::uint64_t> request_id) {
    bool ready = saved;
    std::optional<std::string> refusal;
    if (saved) {
        // Sessions close before the answer is recorded, because the last ready answer can end the
        // application. A refused close turns the answer into not ready, which cancels the whole
        // request.
        auto closed = co_await close_window_sessions(scope.windows, context.window_label);
        if (!closed) {
            ready = false;
            refusal = std::move(closed.error());
        }
    }
    auto recorded = scope.windows.coordination.with([&](CoordinationRecord& record) {
        return acknowledge_coordination(record, context.window_label, request_id, ready);
    });
    if (!recorded) co_return fail(coordination_unavailable);
    finish_coordination(scope, *recorded);
    // The refusal is returned only after the request is settled; returning it earlier would leave
    // this window pending until the timeout.
    if (refusal) co_return fail(std::move(*refusal));
    co_return ReplyJson(nullptr);
}

}  // namespace sorvel::coordination
