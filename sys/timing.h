// High-resolution timer: the performance counter, its frequency, and the
// difference of two readings in ten-thousandths of a second.
#pragma once

#include <cstdint>

// Counter ticks per second, read once at module start.
extern std::int64_t TimerFrequency;

// Module start: reads the counter frequency.
void InitTimer();
// The current counter value.
std::int64_t GetTimeCounter();
// ((now - start) * 10000) div TimerFrequency, with the subtraction and the
// product wrapping in 64 bits and the division truncating toward zero. A
// frequency of zero (no counter) gives 0 rather than a division fault.
std::int64_t TimeElapsed(std::int64_t start, std::int64_t now);

void timing_Initialization();
