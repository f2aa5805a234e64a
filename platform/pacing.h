// How long each frame stays on screen, in whole refreshes of the display, so
// that the intro runs at 60 frames a second wherever the display allows it:
// at 60 Hz and above frames average 60 a second, every frame the same where
// the refresh is a multiple of 60, a steady pulldown cadence elsewhere (144 Hz:
// 2, 3, 2, 3, 2); below 60 Hz every frame is shown once. The refresh interval
// comes from presentation timestamps, the display mode's rate until enough
// have been seen. Pure arithmetic: the backends measure and wait.
#pragma once

#include <cstdint>

namespace platform {

constexpr int FramesPerSecond = 60;

// The last presentation timestamps' intervals, in seconds.
struct RefreshClock {
    static constexpr int Size = 32;
    double intervals[Size] = {};
    int count = 0;          // intervals held, at most Size
    int next = 0;           // where the next one goes
    double last = -1;       // the last timestamp, -1 before the first
};

// A presentation at `seconds` on a monotonic clock: one refresh after the
// previous one, or more where refreshes went by unshown.
void NoteRefresh(RefreshClock& clock, double seconds);
// The refresh interval: the median of the intervals seen, or `fallback`
// (the display mode's) until enough have been seen.
double RefreshInterval(const RefreshClock& clock, double fallback);
void ResetRefreshClock(RefreshClock& clock);

// Where the cadence stands: the part of a refresh the frames shown so far
// are ahead (< 0) or behind (> 0) of 60 a second.
struct FramePacer {
    double behind = 0;
};

// The refreshes the next frame stays on screen at refresh interval `interval`
// (seconds): 1 or more, and never more than one apart from frame to frame
// while the interval holds.
int RefreshesForNextFrame(FramePacer& pacer, double interval);

}  // namespace platform
