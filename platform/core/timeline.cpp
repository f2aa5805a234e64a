// The timeline driver over the seam (platform/timeline.h).
#include "platform/timeline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/seam.h"

const char* const TimelineOptionNames[4] = {"frames", "escape-at", "inactive", "lose-surfaces-at"};

namespace {

Timeline Plan;
TimelineHooks Hooks;
int32_t IdleLeft = 0;  // idle steps still to take in the inactive span
bool Stopped = false;

bool ReadWholeNumber(const char* text, int32_t low, int32_t high, int32_t* value) {
    return ReadTimelineNumber(text, low, high, value) && *text == '\0';
}

// What arrives before frame `frame` is drawn.
void QueueEventsBefore(int32_t frame) {
    if (frame == Plan.escapeAt) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (frame == Plan.inactiveFrom) {
        SeamQueueMessage(WM_ACTIVATEAPP, 0, 0);
        IdleLeft = Plan.inactiveUntil - Plan.inactiveFrom;
    }
    if (frame == Plan.loseSurfacesAt) SeamLoseSurfaces();
}

void OnFlip(int frame) {
    if (Hooks.frameShown) Hooks.frameShown(frame);
    if (Stopped) return;
    if (frame >= Plan.frames) return StopTimeline();
    QueueEventsBefore(frame + 1);
}

// The loop waits only while the intro is inactive: each wait is one idle step,
// and after the last one the intro is active again.
void OnIdle() {
    if (IdleLeft > 0) {
        if (Hooks.idleStep) Hooks.idleStep();
        --IdleLeft;
    }
    if (IdleLeft == 0) SeamQueueMessage(WM_ACTIVATEAPP, 1, 0);
}

}  // namespace

bool ReadTimelineNumber(const char*& text, int32_t low, int32_t high, int32_t* value) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char* after = nullptr;
    long number = std::strtol(text, &after, 10);
    if (errno != 0 || number < low || number > high) return false;
    *value = static_cast<int32_t>(number);
    text = after;
    return true;
}

bool ReadTimelineOption(TimelineOption option, const char* text, Timeline* timeline) {
    switch (option) {
        case TimelineFrames: return ReadWholeNumber(text, 1, TimelineMaxFrames, &timeline->frames);
        case TimelineEscapeAt: return ReadWholeNumber(text, 1, TimelineMaxFrames, &timeline->escapeAt);
        case TimelineLoseSurfacesAt: return ReadWholeNumber(text, 2, TimelineMaxFrames, &timeline->loseSurfacesAt);
        case TimelineInactive:
            return ReadTimelineNumber(text, 1, TimelineMaxFrames, &timeline->inactiveFrom) && *text++ == ':' &&
                   ReadWholeNumber(text, 1, TimelineMaxFrames, &timeline->inactiveUntil) &&
                   timeline->inactiveFrom < timeline->inactiveUntil;
    }
    return false;
}

int32_t TimelineLastFrame(const Timeline& timeline) {
    if (timeline.escapeAt > 0 && timeline.escapeAt + 127 < timeline.frames) return timeline.escapeAt + 127;
    return timeline.frames;
}

int32_t TimelineStepCount(const Timeline& timeline) {
    bool idle = timeline.inactiveFrom > 0;
    return TimelineLastFrame(timeline) + (idle ? timeline.inactiveUntil - timeline.inactiveFrom : 0);
}

bool TakeTimelineOption(TimelineOption option, const char* text, const char* prefix, unsigned* given,
                        Timeline* timeline, char* error, size_t errorSize) {
    const char* name = TimelineOptionNames[option];
    if (*given & (1u << option)) {
        std::snprintf(error, errorSize, "%s%s is given twice", prefix, name);
        return false;
    }
    *given |= 1u << option;
    if (ReadTimelineOption(option, text, timeline)) return true;
    std::snprintf(error, errorSize, "bad value '%s' for %s%s", text, prefix, name);
    return false;
}

bool CheckTimeline(const Timeline& t, const char* prefix, char* error, size_t errorSize) {
    int32_t last = TimelineLastFrame(t);
    if (t.escapeAt > last) {
        std::snprintf(error, errorSize, "%sescape-at %d is past the last frame, %d", prefix, t.escapeAt, last);
    } else if (t.loseSurfacesAt > last) {
        std::snprintf(error, errorSize, "%slose-surfaces-at %d is past the last frame, %d", prefix, t.loseSurfacesAt,
                      last);
    } else if (t.inactiveFrom > last) {
        std::snprintf(error, errorSize, "%sinactive %d:%d starts past the last frame, %d", prefix, t.inactiveFrom,
                      t.inactiveUntil, last);
    } else {
        return true;
    }
    return false;
}

void StartTimeline(const Timeline& timeline, TimelineHooks hooks) {
    Plan = timeline;
    Hooks = hooks;
    IdleLeft = 0;
    Stopped = false;
    SeamSetFastMode(true);
    SeamSetFlipHook(OnFlip);
    SeamSetIdleHook(OnIdle);
    QueueEventsBefore(1);
}

void StopTimeline() {
    if (!Stopped) SeamQueueMessage(WM_CLOSE, 0, 0);
    Stopped = true;
}
