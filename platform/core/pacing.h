// How long each frame stays on screen, in whole refreshes of the display, so
// that the intro runs at 60 frames a second wherever the display allows it:
// at 60 Hz and above frames average 60 a second, every frame the same where
// the refresh is a multiple of 60, a steady pulldown cadence elsewhere (144 Hz:
// 2, 3, 2, 3, 2; 75 Hz: one frame in four held twice); below 60 Hz every frame
// is shown once. The refresh interval comes from presentation timestamps, the
// display mode's rate until enough have been seen. Pure arithmetic: the
// backends measure and wait.
#pragma once

#include <cstdint>

namespace platform {

constexpr int FramesPerSecond = 60;

// The intervals between the last presentation timestamps, in seconds.
struct RefreshClock {
    static constexpr int Size = 64;
    double intervals[Size] = {};
    int count = 0;     // intervals held, at most Size
    int next = 0;      // where the next one goes
    double last = -1;  // the last timestamp, -1 before the first
};

// A presentation at `seconds` on a monotonic clock, one refresh or more
// after the one before.
void NoteRefresh(RefreshClock& clock, double seconds);
// The refresh interval the timestamps show, or `fallback` (the display
// mode's) until enough have been seen.
double RefreshInterval(const RefreshClock& clock, double fallback);
void ResetRefreshClock(RefreshClock& clock);

// The cadence: `refreshes` per `frames` (at least 1), and how far into it
// the next frame is.
struct FramePacer {
    int refreshes = 1;
    int frames = 1;
    int position = 0;
};

// The refreshes the next frame stays on screen at refresh interval
// `interval` (seconds): 1 or more, never more than one apart from frame to
// frame while the interval holds.
int RefreshesForNextFrame(FramePacer& pacer, double interval);

}  // namespace platform
