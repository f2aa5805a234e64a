// The page's test mode: the intro without pauses, as fast as it can draw,
// on the timeline the options in the page's address give, with
// velmora-capture's meanings and its driver.
#include <cstdio>

#include "platform/timeline.h"
#include "platform/web/page.h"
#include "platform/web/test_mode.h"

namespace platform {

bool StartTestMode(char* error, size_t errorSize) {
    Timeline timeline;
    char text[64];
    for (int option = TimelineFrames; option <= TimelineLoseSurfacesAt; ++option) {
        const char* name = TimelineOptionNames[option];
        if (PageTestOption(name, text, sizeof text) && !ReadTimelineOption(TimelineOption(option), text, &timeline)) {
            std::snprintf(error, errorSize, "bad value '%s' for %s", text, name);
            return false;
        }
    }
    StartTimeline(timeline, {});
    return true;
}

}  // namespace platform
