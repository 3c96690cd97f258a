#include "sys/timing.h"

#include "win/winapi.h"

std::int64_t TimerFrequency = 0;

void InitTimer() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    TimerFrequency = f.QuadPart;
}

std::int64_t GetTimeCounter() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

std::int64_t TimeElapsed(std::int64_t start, std::int64_t now) {
    if (TimerFrequency == 0) return 0;
    // Wrap as the 64-bit machine arithmetic does; signed overflow would be
    // undefined in C++.
    const std::uint64_t diff = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(start);
    const auto product = static_cast<std::int64_t>(diff * 10000u);
    if (TimerFrequency == -1 && product == INT64_MIN) return product;  // the one overflowing quotient
    return product / TimerFrequency;
}

void timing_Initialization() { InitTimer(); }
