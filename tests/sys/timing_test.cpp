/*
 * These tests check the timer, whose frequency is the global TimerFrequency. InitTimer sets it to
 * 10 MHz, and GetTimeCounter gives readings that rise. TimeElapsed turns the difference of two
 * readings into ten-thousandths of a second: (now - start) * 10000 / frequency, cut toward zero,
 * in wrapping 64-bit arithmetic, and 0 when the frequency is 0.
 */
#include "sys/timing.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <limits>

namespace {

class TimerTest : public ::testing::Test {
protected:
    // The cases write their own frequency into the global, so it is put back after each test.
    void SetUp() override { saved_ = TimerFrequency; }
    void TearDown() override { TimerFrequency = saved_; }
    std::int64_t saved_ = 0;
};

TEST_F(TimerTest, FrequencyIsTenMegahertzAndTheCounterRises) {
    InitTimer();
    EXPECT_EQ(TimerFrequency, 10'000'000);
    const std::int64_t a = GetTimeCounter();
    std::int64_t b = a;
    // The loop is bounded, so a counter that never moves fails the test instead of hanging.
    for (int i = 0; i < 1'000'000 && b == a; ++i) b = GetTimeCounter();
    EXPECT_GT(b, a) << "the counter never moved";
}

struct ElapsedCase {
    const char* name;
    std::int64_t frequency, start, now, expected;
};
// Names the case in test listings.
void PrintTo(const ElapsedCase& c, std::ostream* os) { *os << c.name; }


class TimeElapsedTest : public TimerTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(TimeElapsedTest, GivesTenThousandthsOfASecond) {
    const ElapsedCase& c = GetParam();
    TimerFrequency = c.frequency;
    EXPECT_EQ(TimeElapsed(c.start, c.now), c.expected);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// NegativeTruncatesTowardZero: -1999 * 10000 / 10'000'000 is -1.999, which gives -1.
// OddFrequencyTruncates: 3'579'544 * 10000 / 3'579'545 is 9999.997, which gives 9999.
// DifferenceWraps: kMin - kMax wraps to 1, and 1 * 10000 / 10'000'000 is 0.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TimeElapsedTest,
    ::testing::Values(
        ElapsedCase{"SameReadingIsZero", 10'000'000, 12345, 12345, 0},
        ElapsedCase{"OneFrequencyIsOneSecond", 10'000'000, 5, 10'000'005, 10000},
        ElapsedCase{"BelowOneUnitIsZero", 10'000'000, 0, 999, 0},
        ElapsedCase{"ExactlyOneUnit", 10'000'000, 0, 1000, 1},
        ElapsedCase{"NegativeTruncatesTowardZero", 10'000'000, 1999, 0, -1},
        ElapsedCase{"NegativeWholeSecond", 3'579'545, 3'579'545, 0, -10000},
        ElapsedCase{"OddFrequencyTruncates", 3'579'545, 0, 3'579'544, 9999},
        // The product keeps its low 64 bits, as the machine arithmetic does.
        ElapsedCase{"ProductWraps", 1, 0, kMax / 5000, static_cast<std::int64_t>(
                                                           static_cast<std::uint64_t>(kMax / 5000) * 10000u)},
        ElapsedCase{"DifferenceWraps", 10'000'000, kMax, kMin, 0},
        ElapsedCase{"ZeroFrequencyGivesZero", 0, 0, 10'000'000, 0}),
    [](const ::testing::TestParamInfo<ElapsedCase>& info) { return std::string(info.param.name); });

}  // namespace
