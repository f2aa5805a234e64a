// The desktop's pacing. Where the renderer waits for vsync, each frame is
// presented for the refreshes the pacing rule gives it, measured from the
// presents themselves; without a working vsync, or on the window surface,
// the clock sets 60 frames a second.
#include "platform/desktop/desktop.h"
#include "platform/core/pacing.h"

namespace platform::desktop {
namespace {

bool VsyncTrusted = false;
RefreshClock Presents;
FramePacer Pacer;
double ModeInterval = 1.0 / FramesPerSecond;  // the display mode's refresh, in seconds
int FrameRefreshes = 1;
int QuickPresents = 0;
Uint64 LastPresent = 0;
Uint64 NextDeadline = 0;

double Seconds(Uint64 ticks) { return double(ticks) / double(SDL_GetPerformanceFrequency()); }

void PaceByClock() {
    Uint64 frequency = SDL_GetPerformanceFrequency(), frame = frequency / FramesPerSecond;
    Uint64 now = SDL_GetPerformanceCounter();
    NextDeadline = NextDeadline + frame < now ? now + frame : NextDeadline + frame;
    if (NextDeadline > now) SDL_Delay(static_cast<Uint32>((NextDeadline - now) * 1000 / frequency));
}

// A frame's presents that return much sooner than its refreshes should take
// mean the renderer does not wait for the display; after a few, trust the clock.
void CheckVsync(Uint64 now) {
    double interval = RefreshInterval(Presents, ModeInterval);
    if (LastPresent && Seconds(now - LastPresent) < FrameRefreshes * interval / 2) {
        if (++QuickPresents >= 8) VsyncTrusted = false;
    } else {
        QuickPresents = 0;
    }
}

}  // namespace

void StartPacing(SDL_Window* window, bool vsync) {
    SDL_DisplayMode mode;
    int hz = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 ? mode.refresh_rate : 0;
    ModeInterval = 1.0 / (hz > 0 ? hz : FramesPerSecond);
    ResetRefreshClock(Presents);
    Pacer = FramePacer{};
    VsyncTrusted = vsync;
    FrameRefreshes = 1;
    QuickPresents = 0;
    LastPresent = 0;
    NextDeadline = SDL_GetPerformanceCounter();
}

int RefreshesForFrame() {
    if (!VsyncTrusted) return 0;
    FrameRefreshes = RefreshesForNextFrame(Pacer, RefreshInterval(Presents, ModeInterval));
    return FrameRefreshes;
}

void NotePresented() { NoteRefresh(Presents, Seconds(SDL_GetPerformanceCounter())); }

void FinishFrame() {
    if (VsyncTrusted) CheckVsync(SDL_GetPerformanceCounter());
    if (!VsyncTrusted) PaceByClock();
    LastPresent = SDL_GetPerformanceCounter();
}

}  // namespace platform::desktop
