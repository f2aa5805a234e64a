// The pacing rule: refreshes per frame from the measured refresh interval.
#include "platform/core/pacing.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Intervals outside these are no refresh or a few: presents that did not
// wait for the display, or stalls.
constexpr double ShortestRefresh = 1.0 / 400;
constexpr double LongestInterval = 1.0 / 10;
// Intervals needed before they count over the display mode's rate.
constexpr int EnoughIntervals = 16;

// Refreshes per frame as a fraction: the simplest one (frames up to
// SimpleCadence) within SnapTolerance of `ratio`, so that timing noise cannot
// break a steady cadence; else one of FineFrames frames, within 0.1 %. A
// cadence in use stays while it is within KeepTolerance of the measure.
constexpr int SimpleCadence = 12;
constexpr double SnapTolerance = 0.0025;
constexpr double KeepTolerance = 0.005;
constexpr int FineFrames = 600;

void Cadence(double ratio, int& refreshes, int& frames) {
    for (frames = 1; frames <= SimpleCadence; ++frames) {
        refreshes = int(std::lround(ratio * frames));
        if (std::fabs(double(refreshes) / frames - ratio) <= SnapTolerance * ratio) return;
    }
    frames = FineFrames;
    refreshes = int(std::lround(ratio * frames));
}

}  // namespace

void NoteRefresh(RefreshClock& clock, double seconds) {
    double interval = seconds - clock.last;
    bool first = clock.last < 0;
    clock.last = seconds;
    if (first || interval < ShortestRefresh || interval > LongestInterval) return;
    clock.intervals[clock.next] = interval;
    clock.next = (clock.next + 1) % RefreshClock::Size;
    clock.count = std::min(clock.count + 1, RefreshClock::Size);
}

// The median interval is one refresh (or, where most frames miss one, a few);
// each interval counts as the whole number of those it spans, so that the
// timestamps' jitter averages out over all of them.
double RefreshInterval(const RefreshClock& clock, double fallback) {
    if (clock.count < EnoughIntervals) return fallback;
    double sorted[RefreshClock::Size];
    std::copy(clock.intervals, clock.intervals + clock.count, sorted);
    std::nth_element(sorted, sorted + clock.count / 2, sorted + clock.count);
    double median = sorted[clock.count / 2];
    double total = 0;
    long refreshes = 0;
    for (int i = 0; i < clock.count; ++i) {
        long spans = std::lround(clock.intervals[i] / median);
        if (spans < 1) continue;
        total += clock.intervals[i];
        refreshes += spans;
    }
    return total / double(refreshes);
}

void ResetRefreshClock(RefreshClock& clock) { clock = RefreshClock{}; }

// Frame k of the cadence ends at refresh round(k * refreshes / frames): each
// frame the whole refreshes nearest its share, the pattern the same every
// `frames` frames. Below 60 Hz every frame takes one refresh.
int RefreshesForNextFrame(FramePacer& pacer, double interval) {
    double ratio = interval > 0 ? std::max(1.0, 1.0 / (interval * FramesPerSecond)) : 1.0;
    int refreshes = pacer.refreshes, frames = pacer.frames;
    if (std::fabs(double(refreshes) / frames - ratio) > KeepTolerance * ratio) {
        Cadence(ratio, refreshes, frames);
        pacer = FramePacer{refreshes, frames, 0};
    }
    auto end = [&](int k) { return (2 * k * refreshes + frames) / (2 * frames); };
    int shown = end(pacer.position + 1) - end(pacer.position);
    pacer.position = (pacer.position + 1) % frames;
    return shown;
}

}  // namespace platform
