#include "platform/clock.h"

#include <time.h>

#include <gtest/gtest.h>

#include "tests/fixtures/fake_clock.h"

namespace quenlor::platform {
namespace {

using quenlor::testing::FakeClock;

uint64_t Value(FILETIME time)
{
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

uint32_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

TEST(SystemClock, TicksAreMonotonicMillisecondsTruncatedTo32Bits)
{
    const uint32_t before = MonotonicMs();
    const uint32_t first = Clock::Current().TickCount();
    // Unsigned differences throughout, as wrapping ticks are compared. The
    // loop waits on the monotonic clock itself, not on the one under test,
    // so a stopped tick count cannot end it early.
    uint32_t now = before;
    while (now - before < 50) {
        now = MonotonicMs();
    }
    const uint32_t second = Clock::Current().TickCount();
    const uint32_t after = MonotonicMs();
    EXPECT_LE(first - before, now - before) << "the ticks follow the monotonic milliseconds";
    EXPECT_GE(second - first, 50u - (first - before)) << "the ticks move on";
    EXPECT_LE(second - first, after - before);
}

TEST(SystemClock, SystemTimeIsUtcIn100NanosecondUnitsSince1601)
{
    time_t before = time(nullptr);
    uint64_t now = Value(Clock::Current().SystemTime());
    time_t after = time(nullptr);
    constexpr uint64_t kEpochDifferenceSeconds = 11644473600ULL;
    uint64_t seconds = now / 10000000ULL;
    EXPECT_GE(seconds, static_cast<uint64_t>(before) + kEpochDifferenceSeconds);
    EXPECT_LE(seconds, static_cast<uint64_t>(after) + kEpochDifferenceSeconds);
}

TEST(FakeClock, InstallsItselfAndRestoresTheClockBefore)
{
    Clock *system = &Clock::Current();
    {
        FakeClock outer(5);
        EXPECT_EQ(&Clock::Current(), &outer);
        {
            FakeClock inner(7);
            EXPECT_EQ(Clock::Current().TickCount(), 7u);
        }
        EXPECT_EQ(&Clock::Current(), &outer);
        EXPECT_EQ(Clock::Current().TickCount(), 5u);
    }
    EXPECT_EQ(&Clock::Current(), system);
}

TEST(FakeClock, AdvanceMovesTicksWithWrapAndSystemTimeTogether)
{
    FakeClock clock(0xFFFFFFF0u, 1000);
    clock.Advance(0x20);
    EXPECT_EQ(Clock::Current().TickCount(), 0x10u);
    EXPECT_EQ(Value(Clock::Current().SystemTime()), 1000u + 0x20u * 10000u);

    FILETIME later;
    later.dwLowDateTime = 0x89ABCDEF;
    later.dwHighDateTime = 0x01234567;
    clock.SetSystemTime(later);
    EXPECT_EQ(clock.SystemTimeValue(), 0x0123456789ABCDEFull);
    FILETIME back = Clock::Current().SystemTime();
    EXPECT_EQ(back.dwLowDateTime, later.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, later.dwHighDateTime);
}

} // namespace
} // namespace quenlor::platform
