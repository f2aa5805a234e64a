// The intro's timeline driven through the seam, one frame per step without
// waiting: what velmora-capture and the page's test mode run, so that their
// frames are the same. Events for frame k are queued from the flip of frame
// k - 1, so they are handled before frame k is drawn; while the intro is
// inactive, each wait of its message loop is one idle step of the timeline.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t TimelineMaxFrames = 100000000;

// The events of a run; 0 is "not asked" for all but `frames`.
struct Timeline {
    int32_t frames = 600;        // close the intro after this frame
    int32_t escapeAt = 0;        // press Escape before this frame
    int32_t inactiveFrom = 0;    // switch away before this frame
    int32_t inactiveUntil = 0;   // and back before this timeline step
    int32_t loseSurfacesAt = 0;  // lose every surface before this frame (2 or more)
};

// The options that set a timeline: --frames N, --escape-at F, --inactive F:G
// and --lose-surfaces-at F on the capture's command line, the same names in
// the page's address.
enum TimelineOption { TimelineFrames, TimelineEscapeAt, TimelineInactive, TimelineLoseSurfacesAt };
extern const char* const TimelineOptionNames[4];

// A decimal number from `low` to `high` at the start of `text`, as every
// option reads it; moves `text` past it.
bool ReadTimelineNumber(const char*& text, int32_t low, int32_t high, int32_t* value);
// `text` as the whole value of `option` ("600", "12", "100:200" with
// 1 <= F < G); false when it is malformed or out of range.
bool ReadTimelineOption(TimelineOption option, const char* text, Timeline* timeline);

// `text` as the value of `option`, with the messages both the capture and
// the page give: "bad value '12x' for --frames", and "--frames is given
// twice" for an option already in `given` (a bit per option, 0 at first).
// `prefix` goes before the option's name ("--" on a command line).
bool TakeTimelineOption(TimelineOption option, const char* text, const char* prefix, unsigned* given,
                        Timeline* timeline, char* error, size_t errorSize);

// The last frame drawn when nothing closes the intro early: an Escape's fade
// ends it 127 frames after the Escape.
int32_t TimelineLastFrame(const Timeline& timeline);
// Every step of the timeline: its frames and its idle steps.
int32_t TimelineStepCount(const Timeline& timeline);
// False, with the reason in `error`, when an event falls past the last frame
// and would never happen. `prefix` goes before the option's name ("--" on a
// command line).
bool CheckTimeline(const Timeline& timeline, const char* prefix, char* error, size_t errorSize);

// What the driver's user does at each step, either null: after frame `frame`
// is presented (also once the intro is asked to close), and at each idle step.
struct TimelineHooks {
    void (*frameShown)(int32_t frame);
    void (*idleStep)();
};
// Fast mode on, the hooks in place and the events before frame 1 queued;
// before WinMain.
void StartTimeline(const Timeline& timeline, TimelineHooks hooks);
// Asks the intro to close, once; no event is queued after it.
void StopTimeline();
