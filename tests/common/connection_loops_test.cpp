/*
 * Checks how ConnectionLoops hands out event loops to connections. A lease ties a connection to
 * one loop, and its executor's context address tells the tests which loop that is. Loops are added
 * up to a limit, reused once free and shared after that, and they live as a service inside the
 * io_context that owns them.
 */
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "common/connection_loops.hpp"

namespace sorvel {
namespace {

const asio::execution_context* context_of(const ConnectionLoops::Lease& lease) { return &lease.executor().context(); }

TEST(ConnectionLoops, OnlyAnOwnerThatAddsThemHasThem) {
    asio::io_context plain;
    EXPECT_EQ(connection_loops_of(plain), nullptr);
    asio::io_context owner;
    auto& added = asio::make_service<ConnectionLoops>(owner);
    EXPECT_EQ(connection_loops_of(owner), &added);
}

TEST(ConnectionLoops, EachLiveConnectionHasALoopOfItsOwnAndFreedLoopsAreReused) {
    asio::io_context owner;
    auto& loops = asio::make_service<ConnectionLoops>(owner);
    std::vector<std::optional<ConnectionLoops::Lease>> live;
    std::set<const asio::execution_context*> contexts;
    for (int i = 0; i < 3; ++i) {
        live.emplace_back(loops.lease());
        contexts.insert(context_of(*live.back()));
    }
    EXPECT_EQ(contexts.size(), 3u);
    // The address is taken before the reset, since the lease cannot be asked afterwards. The next
    // lease gets that loop back; with all three busy again, the one after it needs a fourth.
    const auto* freed = context_of(*live[1]);
    live[1].reset();
    auto next = loops.lease();
    EXPECT_EQ(context_of(next), freed);
    auto another = loops.lease();
    EXPECT_FALSE(contexts.contains(context_of(another)));
}

TEST(ConnectionLoops, PastTheLimitConnectionsShareTheLeastUsedLoop) {
    asio::io_context owner;
    auto& loops = asio::make_service<ConnectionLoops>(owner);
    std::vector<ConnectionLoops::Lease> live;
    for (std::size_t i = 0; i < max_connection_loops; ++i) live.push_back(loops.lease());
    std::set<const asio::execution_context*> contexts;
    for (const auto& lease : live) contexts.insert(context_of(lease));
    EXPECT_EQ(contexts.size(), max_connection_loops);
    auto shared = loops.lease();
    EXPECT_TRUE(contexts.contains(context_of(shared)));
    // The next one goes to a loop with one connection, not to the one now holding two.
    auto next = loops.lease();
    EXPECT_NE(context_of(next), context_of(shared));
}

TEST(ConnectionLoops, ALoopRunsItsWorkOnItsThreadUntilStoppedAndDropsTheRestWithItsOwner) {
    std::optional<asio::io_context> owner(std::in_place);
    auto& loops = asio::make_service<ConnectionLoops>(*owner);
    auto lease = loops.lease();
    std::promise<bool> ran;
    asio::post(lease.executor(), [&] { ran.set_value(lease.executor().running_in_this_thread()); });
    // Nothing runs the owner's io_context, so this wait ends only because the loop has a thread of
    // its own.
    EXPECT_TRUE(ran.get_future().get());
    loops.stop();
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> watch = kept;
    // Work posted after stop() is held but not run, so the shared pointer inside it stays alive
    // until the owner is destroyed. The lease is still held then and is released after its owner.
    asio::post(lease.executor(), [kept = std::move(kept)] { ++*kept; });
    EXPECT_FALSE(watch.expired());
    owner.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace sorvel
