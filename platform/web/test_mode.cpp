// The page's test mode: the intro without pauses, as fast as it can draw,
// on the timeline the options in the page's address give, with
// velmora-capture's meanings and its driver.
#include "platform/timeline.h"
#include "platform/web/page.h"
#include "platform/web/test_mode.h"

namespace platform {

// Read and checked by the capture's own code, so that the page refuses what
// the capture refuses, in the same words.
bool StartTestMode() {
    Timeline timeline;
    unsigned given = 0;
    char text[64], error[192];
    for (int option = TimelineFrames; option <= TimelineLoseSurfacesAt; ++option) {
        int times = PageTestOptionText(TimelineOptionNames[option], text, sizeof text);
        // An option given again is refused when it is taken the second time.
        for (int take = 0; take < times && take < 2; ++take)
            if (!TakeTimelineOption(TimelineOption(option), text, "", &given, &timeline, error, sizeof error))
                return PageRefuseTestMode(error), false;
    }
    if (!CheckTimeline(timeline, "", error, sizeof error)) return PageRefuseTestMode(error), false;
    StartTimeline(timeline, {});
    return true;
}

}  // namespace platform
