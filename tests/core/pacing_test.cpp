// The pacing rule on simulated displays: each refresh's presentation
// timestamp (a little jittered, as real ones are) goes into the refresh clock,
// each frame stays up for the refreshes the rule gives it. Over ten simulated
// seconds frames average 60 a second at 59.94 Hz and above (every frame once
// below 60 Hz), and the frames keep one steady cadence: every window of a
// cycle's frames takes the same refreshes, so no frame is held more than one
// refresh longer than another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "platform/core/pacing.h"

namespace {

using platform::FramePacer;
using platform::RefreshClock;

struct Paced {
    double framesPerSecond;
    std::vector<int> held;  // refreshes each frame stayed up
};

// Frames on a display of `hz` for `seconds`, the display mode saying `modeHz`.
Paced Simulate(double hz, double modeHz, double seconds) {
    RefreshClock clock;
    FramePacer pacer;
    Paced run{0, {}};
    long refresh = 0;
    uint32_t noise = 12345;
    while (refresh / hz < seconds) {
        run.held.push_back(platform::RefreshesForNextFrame(pacer, platform::RefreshInterval(clock, 1.0 / modeHz)));
        for (int i = 0; i < run.held.back(); ++i) {
            ++refresh;
            noise = noise * 1664525u + 1013904223u;
            double jitter = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.0005;  // +-0.25 ms
            platform::NoteRefresh(clock, refresh / hz + jitter);
        }
    }
    run.framesPerSecond = double(run.held.size()) / seconds;
    return run;
}

// The sums of every `cycle` consecutive frames from `first` on.
std::vector<int> CycleSums(const std::vector<int>& held, int cycle, size_t first = 0) {
    std::vector<int> sums;
    for (size_t i = first; i + cycle <= held.size(); ++i)
        sums.push_back(std::accumulate(held.begin() + long(i), held.begin() + long(i) + cycle, 0));
    return sums;
}

struct DisplayCase {
    double hz;
    double framesPerSecond;  // what the intro runs at
    int cycle;               // frames in one cadence cycle
    int refreshes;           // the refreshes of one cycle
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.hz << " Hz"; }

class PacingTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(PacingTest, SixtyFramesASecondInASteadyCadence) {
    const DisplayCase& c = GetParam();
    Paced run = Simulate(c.hz, std::round(c.hz), 10.0);
    EXPECT_NEAR(run.framesPerSecond, c.framesPerSecond, c.framesPerSecond * 0.005);
    if (c.hz >= 59.94) {
        EXPECT_NEAR(run.framesPerSecond, 60.0, 60.0 * 0.005);
    }
    auto [fewest, most] = std::minmax_element(run.held.begin(), run.held.end());
    EXPECT_LE(*most - *fewest, 1) << "frames held " << *fewest << " to " << *most << " refreshes";
    for (int sum : CycleSums(run.held, c.cycle)) ASSERT_EQ(sum, c.refreshes) << "the cadence broke";
}

INSTANTIATE_TEST_SUITE_P(Displays, PacingTest,
                         testing::Values(DisplayCase{59.94, 59.94, 1, 1}, DisplayCase{60, 60, 1, 1},
                                         DisplayCase{75, 60, 4, 5},       // one frame in four held twice
                                         DisplayCase{90, 60, 2, 3}, DisplayCase{100, 60, 3, 5},
                                         DisplayCase{120, 60, 1, 2}, DisplayCase{144, 60, 5, 12},  // 2,3,2,3,2
                                         DisplayCase{165, 60, 4, 11}, DisplayCase{240, 60, 1, 4},
                                         DisplayCase{50, 50, 1, 1}));  // every frame once

TEST(PacingTest, TheCadenceIsPulldownAt144Hz) {
    std::vector<int> held = Simulate(144, 144, 1.0).held;
    ASSERT_GE(held.size(), 10u);
    EXPECT_EQ(std::vector<int>(held.begin(), held.begin() + 10), (std::vector<int>{2, 3, 2, 3, 2, 2, 3, 2, 3, 2}));
}

// A display mode that says 60 Hz on a 144 Hz display: the timestamps win
// within a fraction of a second.
TEST(PacingTest, MeasuredRefreshOverridesTheDisplayMode) {
    Paced run = Simulate(144, 60, 10.0);
    for (int sum : CycleSums(run.held, 5, 60)) ASSERT_EQ(sum, 12);
}

struct ClockCase {
    const char* what;
    std::vector<double> intervals;  // between successive timestamps, in seconds
    double expected;                // the interval the clock gives, fallback 1/60
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.what; }

class RefreshClockTest : public testing::TestWithParam<ClockCase> {};

TEST_P(RefreshClockTest, GivesTheRefreshInterval) {
    RefreshClock clock;
    double t = 1.0;
    platform::NoteRefresh(clock, t);
    for (double interval : GetParam().intervals) platform::NoteRefresh(clock, t += interval);
    EXPECT_NEAR(platform::RefreshInterval(clock, 1.0 / 60), GetParam().expected, GetParam().expected * 1e-4);
}

std::vector<double> Repeat(std::vector<double> pattern, int times) {
    std::vector<double> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), pattern.begin(), pattern.end());
    return all;
}

std::vector<double> Join(const std::vector<std::vector<double>>& parts) {
    std::vector<double> all;
    for (const std::vector<double>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Timestamps, RefreshClockTest,
    testing::Values(ClockCase{"too few to count", Repeat({1.0 / 144}, 5), 1.0 / 60},
                    ClockCase{"steady", Repeat({1.0 / 144}, 100), 1.0 / 144},
                    // Missed refreshes count as the refreshes they span.
                    ClockCase{"every fourth refresh missed", Repeat({1.0 / 144, 1.0 / 144, 1.0 / 144, 2.0 / 144}, 20),
                              1.0 / 144},
                    // Jitter that alternates early and late cancels out.
                    ClockCase{"jittered", Repeat({1.0 / 144 + 0.0004, 1.0 / 144 - 0.0004}, 40), 1.0 / 144},
                    // Presents that do not wait for the display are no refreshes.
                    ClockCase{"presents without vsync", Repeat({0.0001}, 100), 1.0 / 60},
                    // One interval of the ring far off the others, yet inside the
                    // range that counts, moves not the median they are measured
                    // by: a stall of ten refreshes, or a present 3 ms after the last.
                    ClockCase{"one stall among steady refreshes",
                              Join({Repeat({1.0 / 144}, 40), {10.0 / 144}, Repeat({1.0 / 144}, 23)}), 1.0 / 144},
                    ClockCase{"one early present among steady refreshes",
                              Join({Repeat({1.0 / 144}, 40), {0.003}, Repeat({1.0 / 144}, 23)}), 1.0 / 144}),
    [](const testing::TestParamInfo<ClockCase>& info) {
        // "every fourth refresh missed" is named EveryFourthRefreshMissed.
        std::string name;
        bool wordStart = true;
        for (const char* c = info.param.what; *c; ++c) {
            if (!std::isalnum(static_cast<unsigned char>(*c))) {
                wordStart = true;
                continue;
            }
            name += wordStart ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            wordStart = false;
        }
        return name;
    });

}  // namespace
