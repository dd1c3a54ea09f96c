/*
 * Checks when a guarded value becomes unusable: an exception that leaves the callable passed to
 * with() makes later lock() and with() calls come back empty, while one caught before the lock's
 * scope ends does no harm.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/guarded.hpp"

namespace sorvel {
namespace {

TEST(Guarded, AHolderThatFailsAbandonsTheLock) {
    Guarded<int> value(1);
    EXPECT_EQ(value.with([](int& v) { return ++v; }).value(), 2);
    EXPECT_THROW(value.with([](int&) -> int { throw std::runtime_error("holder failed"); }), std::runtime_error);
    EXPECT_FALSE(value.lock().has_value());
    EXPECT_FALSE(value.with([](int& v) { return v; }).has_value());
}

TEST(Guarded, AnExceptionCaughtInsideKeepsTheLockUsable) {
    Guarded<int> value(1);
    {
        // The surrounding block releases this lock before with() takes it again on the same
        // thread.
        auto locked = value.lock();
        ASSERT_TRUE(locked.has_value());
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
        **locked = 5;
    }
    EXPECT_EQ(value.with([](int& v) { return v; }).value(), 5);
}

}  // namespace
}  // namespace sorvel
