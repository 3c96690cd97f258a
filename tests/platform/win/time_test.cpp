#include "win/winapi.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(Time, PerformanceFrequencyIsTenMegahertz) {
    LARGE_INTEGER f{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Time, CounterFollowsTheMonotonicClockInHundredNanosecondTicks) {
    // Bracket one counter reading between two clock readings: the counter in
    // milliseconds must lie between them (the tick is 100 ns).
    std::int64_t before = MonotonicMs();
    LARGE_INTEGER c{};
    ASSERT_TRUE(QueryPerformanceCounter(&c));
    std::int64_t after = MonotonicMs();
    EXPECT_GE(c.QuadPart / 10000, before);
    EXPECT_LE(c.QuadPart / 10000, after);
    LARGE_INTEGER later{};
    QueryPerformanceCounter(&later);
    EXPECT_GE(later.QuadPart, c.QuadPart);
}

TEST(Time, TickCountIsTheMonotonicClockInMillisecondsWrappedTo32Bits) {
    std::int64_t before = MonotonicMs();
    DWORD tick = GetTickCount();
    std::int64_t after = MonotonicMs();
    // Compare as 32-bit unsigned differences, the way callers use the count.
    EXPECT_LE(static_cast<DWORD>(tick - static_cast<DWORD>(before)), static_cast<DWORD>(after - before));
}

TEST(Time, SleepWaitsAtLeastTheGivenTime) {
    DWORD start = GetTickCount();
    Sleep(30);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - start), 30u);
    Sleep(0);  // yields; returns
}

}  // namespace
