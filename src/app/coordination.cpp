/*
 * Runs a quit or update request from the question put to the windows to its effect. Starting a
 * request records it and emits an event; each window's answer, or the timeout, then changes the
 * record and yields a result for finish_coordination, which exits, starts the installation or
 * announces the cancellation. Update status follows the same pattern: it is changed under its
 * lock, copied, and emitted after the lock is released.
 */
#include "app/coordination.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "app/window_consoles.hpp"
#include "updates/install.hpp"

namespace sorvel::app {
namespace {

void install_update_task(Application& app) {
    app.runtime().spawn([&app]() -> asio::awaitable<void> {
        auto installed = co_await updates::install_downloaded_update();
        if (installed) co_return;  // the new executable has taken over
        // Cleared before the failure is published, so a retry prompted by the "ready" status is
        // not turned away by the busy check in start_installation.
        app.state().updates.busy.store(false);
        fail_update(app, std::move(installed.error()), true);
        app.emit(EventTarget::all(), "workspace-quit-cancelled", nullptr);
    });
}

void start_installation(Application& app) {
    auto& updates = app.state().updates;
    // The exchange tests and claims in one step: of two simultaneous callers one sees false and
    // goes on, the other sees true and leaves.
    if (updates.busy.exchange(true)) return;
    // Returns a copy of the status, so the event below is sent without the lock. If the status
    // cannot be reached, only the event is skipped and the installation still starts.
    auto installing = updates.status.with([](updates::UpdateStatus& status) {
        status.phase = "installing";
        status.revision += 1;
        return status;
    });
    if (installing) emit_update_status(app, *installing);
    install_update_task(app);
}

}  // namespace

std::expected<std::uint64_t, std::string> start_coordination(Application& app, CoordinationKind kind) {
    const auto labels = app.window_labels();
    auto& coordination = app.state().project_windows.coordination;
    auto started = coordination.with([&](CoordinationRecord& record) {
        return begin_coordination(record, kind, {labels.begin(), labels.end()});
    });
    // Two layers of failure: the outer one means the record could not be reached, the inner one
    // carries the refusal from begin_coordination. Only past both does the double dereference give
    // the request id.
    if (!started) return std::unexpected(std::string(coordination_unavailable));
    if (!*started) return std::unexpected(started->error());
    const std::uint64_t id = **started;
    ReplyJson payload = ReplyJson::object();
    payload["requestId"] = id;
    app.emit(EventTarget::all(), kind == CoordinationKind::update ? "workspace-update" : "workspace-quit", payload);
    return id;
}

void spawn_coordination_timeout(Application& app, std::uint64_t request_id, CoordinationKind kind) {
    app.runtime().spawn([&app, request_id, kind]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, coordination_timeout);
        std::error_code waited;
        // The wait's error is stored instead of thrown, so it cannot end the task with an
        // exception.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
        auto expired = app.state().project_windows.coordination.with(
            [&](CoordinationRecord& record) { return expire_coordination(record, request_id); });
        if (!expired || expired->outcome != CoordinationOutcome::cancelled) co_return;
        finish_coordination(app, {CoordinationOutcome::cancelled, kind});
    });
}

// A cancelled update sends two events, "update-status" with the phase back at "ready" and then
// "workspace-quit-cancelled"; a cancelled quit sends only the second.
void finish_coordination(Application& app, CoordinationResult result) {
    switch (result.outcome) {
        case CoordinationOutcome::keep_waiting:
            return;
        case CoordinationOutcome::cancelled:
            if (result.kind == CoordinationKind::update) fail_update(app, installation_canceled, true);
            app.emit(EventTarget::all(), "workspace-quit-cancelled", nullptr);
            return;
        case CoordinationOutcome::completed:
            if (result.kind == CoordinationKind::quit) app.exit(0);
            else if (result.kind == CoordinationKind::update) start_installation(app);
            return;
    }
}

void emit_update_status(const Application& app, const updates::UpdateStatus& status) {
    app.emit(EventTarget::all(), "update-status", ReplyJson(status));
}

// With downloaded_usable the phase returns to "ready" and keeps the error text beside it;
// otherwise it becomes "error". A status at revision 4 is published as revision 5. If the lock
// cannot be had, nothing is changed or emitted and the text is still returned.
std::string fail_update(Application& app, std::string text, bool downloaded_usable) {
    updates::UpdateStatus copy;
    {
        auto status = app.state().updates.status.lock();
        if (!status) return text;
        (*status)->phase = downloaded_usable ? "ready" : "error";
        (*status)->error = text;
        (*status)->revision += 1;
        copy = **status;
    }
    emit_update_status(app, copy);
    return text;
}

asio::awaitable<CommandOutcome> quit_ready(CommandContext& context, bool saved,
                                           std::optional<std::uint64_t> request_id) {
    bool ready = saved;
    std::optional<std::string> refusal;
    // A window that reports unsaved work keeps its sessions; they are closed only once it has
    // agreed.
    if (saved) {
        auto closed = co_await close_window_sessions(context.app, context.window_label);
        if (!closed) {
            ready = false;
            refusal = std::move(closed.error());
        }
    }
    // A failed close is recorded as a "not ready" answer and acted on before the refusal is
    // returned. Returning early would leave the request without this window's answer until the
    // timeout.
    auto recorded = context.app.state().project_windows.coordination.with([&](CoordinationRecord& record) {
        return acknowledge_coordination(record, context.window_label, request_id, ready);
    });
    if (!recorded) co_return fail(coordination_unavailable);
    finish_coordination(context.app, *recorded);
    if (refusal) co_return fail(std::move(*refusal));
    co_return ReplyJson(nullptr);
}

}  // namespace sorvel::app
