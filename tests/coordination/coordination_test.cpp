// Quit and update coordination on a real Application and runtime; the shell's
// part (windows, events, exit) is recorded instead of shown.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/application.hpp"
#include "coordination/coordination.hpp"
#include "coordination/run_events.hpp"

namespace sorvel::coordination {
namespace {

using namespace std::chrono_literals;

// Stands in for the shell: the sink and the exit callback append to vectors under the mutex and
// wake `changed`. The lock is needed because quit_ready runs on the runtime's io, so its events
// can arrive on another thread than the one the test waits on.
class Coordination : public ::testing::Test {
protected:
    void SetUp() override {
        application.events().set_sink([this](const EventTarget& target, std::string_view event, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            events.push_back({std::string(event), payload, target.window_label});
            changed.notify_all();
        });
        // window_labels reads the member at the moment of the call, so a test opens or closes
        // windows by assigning `windows`; no real window is involved.
        application.shell_control() = ShellControl{
            .window_labels = [this] { return windows; },
            .exit = [this](int status) {
                std::lock_guard lock(mutex);
                exits.push_back(status);
                changed.notify_all();
            },
        };
    }

    struct Event {
        std::string name;
        command::ReplyJson payload;
        std::string target;
    };

    command::CommandOutcome answer(const std::string& window, bool saved, std::optional<std::uint64_t> id) {
        // The test thread blocks in get() until the coroutine has finished, which keeps the
        // arguments captured by reference alive for the whole run.
        return asio::co_spawn(
                   application.runtime().io(),
                   [&]() -> asio::awaitable<command::CommandOutcome> {
                       // The context lives in the coroutine frame, so it stays valid while
                       // quit_ready is suspended.
                       command::CommandContext context = application.context(window);
                       co_return co_await coordination::quit_ready(context, scope(), saved, id);
                   },
                   asio::use_future)
            .get();
    }

    // The count is the total since the start of the test, because the list is never cleared: 3
    // after an update request means the request itself plus two more. On a timeout it returns
    // whatever has arrived, so tests that need an exact number check the size again.
    std::vector<Event> wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
        return events;
    }

    void set_phase(const char* phase) {
        // ASSERT_TRUE leaves just this helper, not the calling test; it fails when the status
        // could not be locked.
        ASSERT_TRUE(application.state().updates.status.with([&](updates::UpdateStatus& status) { status.phase = phase; }));
    }

    Scope scope() { return application.coordination_scope(); }

    app::Application application{app::generate_app_context()};
    // Two labels, so one ready answer leaves a request waiting for the other window.
    std::vector<std::string> windows{"main", "project-1"};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<int> exits;
};

// Typed as ReplyJson so that the comparison is between two JSON values.
const command::ReplyJson null_payload = nullptr;

// Request 1 waits for "main" and "project-1". The first answers, the second is destroyed without
// answering, and for a quit that counts as agreement, so exit is called once with status 0.
TEST_F(Coordination, AQuitEndsWithTheLastReadyAnswerAndAClosedWindowAgrees) {
    ASSERT_EQ(coordination::start_coordination(scope(), CoordinationKind::quit), 1u);
    auto started = wait_for_events(1);
    EXPECT_EQ(started[0].name, "workspace-quit");
    EXPECT_EQ(started[0].payload.dump(), R"({"requestId":1})");
    EXPECT_EQ(started[0].target, "");

    EXPECT_EQ(answer("main", true, std::nullopt), command::ReplyJson(nullptr));  // no id: ignored
    EXPECT_EQ(answer("main", true, 1), command::ReplyJson(nullptr));
    EXPECT_TRUE(exits.empty());
    // The label leaves the list before the handler is told, so what remains open is "main", which
    // has already answered.
    windows = {"main"};
    coordination::handle_window_destroyed(scope(), "project-1");
    // The exit may be recorded from another thread. The lock stays held after the wait, so `exits`
    // cannot change during the comparison.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return !exits.empty(); });
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(Coordination, ARefusedUpdateReportsReadyWithTheCancellationBeforeCancelling) {
    // Gives the status a phase before the request starts; the refusal below has to report "ready"
    // again.
    set_phase("ready");
    ASSERT_EQ(coordination::start_coordination(scope(), CoordinationKind::update), 1u);
    // A second request is turned away while the first is pending and uses up no number: the next
    // accepted one, at the end of this test, gets 2.
    EXPECT_EQ(coordination::start_coordination(scope(), CoordinationKind::quit),
              std::unexpected(std::string("Finish the current quit or update request before trying again.")));
    // One refusal settles the request although "main" has not answered. The refusing window itself
    // still gets a successful null reply.
    EXPECT_EQ(answer("project-1", false, 1), command::ReplyJson(nullptr));
    // The order matters: the status with its error text must be out before the windows hear that
    // the request was cancelled.
    auto seen = wait_for_events(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "workspace-update");
    EXPECT_EQ(seen[1].name, "update-status");
    EXPECT_EQ(seen[1].payload["phase"], "ready");
    EXPECT_EQ(seen[1].payload["revision"], 1);
    EXPECT_EQ(seen[1].payload["error"], installation_canceled);
    EXPECT_EQ(seen[2].name, "workspace-quit-cancelled");
    EXPECT_EQ(seen[2].payload, null_payload);
    EXPECT_EQ(coordination::start_coordination(scope(), CoordinationKind::quit), 2u);
}

// The opposite of the quit case: a window that closes without an answer cancels an update instead
// of agreeing to it.
TEST_F(Coordination, AClosedWindowRefusesAnUpdate) {
    ASSERT_EQ(coordination::start_coordination(scope(), CoordinationKind::update), 1u);
    coordination::handle_window_destroyed(scope(), "main");
    auto seen = wait_for_events(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].name, "update-status");
    EXPECT_EQ(seen[2].name, "workspace-quit-cancelled");
}

TEST_F(Coordination, AnAgreedUpdateInstallsOnceAndAFailedInstallationCancels) {
    ASSERT_EQ(coordination::start_coordination(scope(), CoordinationKind::update), 1u);
    EXPECT_EQ(answer("main", true, 1), command::ReplyJson(nullptr));
    EXPECT_EQ(answer("project-1", true, 1), command::ReplyJson(nullptr));
    // The four are the request, the status "installing", the status "error" and the cancellation.
    // The revision goes up by one with each published status, here 1 and then 2.
    auto seen = wait_for_events(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].name, "update-status");
    EXPECT_EQ(seen[1].payload["phase"], "installing");
    EXPECT_EQ(seen[1].payload["revision"], 1);
    // Nothing was downloaded: the installation reports it and the windows go on.
    EXPECT_EQ(seen[2].name, "update-status");
    EXPECT_EQ(seen[2].payload["phase"], "error");
    EXPECT_EQ(seen[2].payload["error"], "The downloaded update is unavailable. Check for updates again.");
    EXPECT_EQ(seen[2].payload["revision"], 2);
    EXPECT_EQ(seen[3].name, "workspace-quit-cancelled");
    // The flag has to be down again after a failed installation, since handle_exit_requested holds
    // an exit while it is set.
    EXPECT_FALSE(application.state().updates.install_running.load());
    EXPECT_TRUE(exits.empty());
}

// A given status proceeds even with windows open. Without one, a running installation or an open
// window holds the exit, and an open window also starts a quit request unless an installation is
// running.
TEST_F(Coordination, ExitRequests) {
    EXPECT_EQ(coordination::handle_exit_requested(scope(), 0), coordination::ExitDecision::proceed);
    windows.clear();
    EXPECT_EQ(coordination::handle_exit_requested(scope(), std::nullopt), coordination::ExitDecision::proceed);
    application.state().updates.install_running.store(true);
    EXPECT_EQ(coordination::handle_exit_requested(scope(), std::nullopt), coordination::ExitDecision::hold);
    windows = {"main"};
    EXPECT_EQ(coordination::handle_exit_requested(scope(), std::nullopt), coordination::ExitDecision::hold);
    EXPECT_TRUE(events.empty());  // an installation runs: no quit request
    application.state().updates.install_running.store(false);
    EXPECT_EQ(coordination::handle_exit_requested(scope(), std::nullopt), coordination::ExitDecision::hold);
    EXPECT_EQ(coordination::handle_exit_requested(scope(), std::nullopt), coordination::ExitDecision::hold);  // the running request stays
    auto seen = wait_for_events(1);
    ASSERT_EQ(seen.size(), 1u);
    // Two held exits produced one event with id 1, so neither the second one nor the earlier calls
    // started a request of their own.
    EXPECT_EQ(seen[0].payload.dump(), R"({"requestId":1})");
}

TEST_F(Coordination, AnAbandonedLockAnswersItsSentence) {
    // An exception thrown while with() holds the record leaves the record unusable, and later
    // callers get an error instead of half-changed data.
    try {
        (void)application.state().project_windows.coordination.with(
            [](CoordinationRecord&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(coordination::start_coordination(scope(), CoordinationKind::quit),
              std::unexpected(std::string("Quit coordination is unavailable.")));
    EXPECT_EQ(answer("main", true, 1), command::fail("Quit coordination is unavailable."));
    coordination::handle_window_destroyed(scope(), "main");  // skips the answer, does not crash
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace sorvel::coordination
