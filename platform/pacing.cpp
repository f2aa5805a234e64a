// The pacing rule: refreshes per frame from the measured refresh interval.
#include "platform/pacing.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Intervals outside these are no single refresh: presents that did not wait
// for the display, or stalls that let refreshes go by.
constexpr double ShortestRefresh = 1.0 / 400;
constexpr double LongestRefresh = 1.0 / 20;
// Intervals needed before they count over the display mode's rate.
constexpr int EnoughIntervals = 8;
// A rate this close to a whole multiple of 60 is taken as that multiple, so
// that measuring noise cannot hold one frame in hundreds a refresh longer.
constexpr double WholeMultipleTolerance = 0.005;

}  // namespace

void NoteRefresh(RefreshClock& clock, double seconds) {
    double interval = seconds - clock.last;
    bool first = clock.last < 0;
    clock.last = seconds;
    if (first || interval < ShortestRefresh || interval > LongestRefresh) return;
    clock.intervals[clock.next] = interval;
    clock.next = (clock.next + 1) % RefreshClock::Size;
    clock.count = std::min(clock.count + 1, RefreshClock::Size);
}

double RefreshInterval(const RefreshClock& clock, double fallback) {
    if (clock.count < EnoughIntervals) return fallback;
    double sorted[RefreshClock::Size];
    std::copy(clock.intervals, clock.intervals + clock.count, sorted);
    std::nth_element(sorted, sorted + clock.count / 2, sorted + clock.count);
    return sorted[clock.count / 2];
}

void ResetRefreshClock(RefreshClock& clock) { clock = RefreshClock{}; }

// Each frame is due `ratio` refreshes after the one before; it stays up for
// the whole refreshes that bring the frames shown nearest to that.
int RefreshesForNextFrame(FramePacer& pacer, double interval) {
    double ratio = interval > 0 ? 1.0 / (interval * FramesPerSecond) : 1.0;
    double whole = std::round(ratio);
    if (std::fabs(ratio - whole) <= WholeMultipleTolerance * ratio) ratio = whole;
    ratio = std::max(ratio, 1.0);  // below 60 Hz every frame once
    double due = pacer.behind + ratio;
    int refreshes = std::max(1, int(std::floor(due + 0.5)));
    pacer.behind = due - refreshes;
    return refreshes;
}

}  // namespace platform
