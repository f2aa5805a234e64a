// The page's test mode: the intro without pauses, as fast as it can draw,
// on the timeline the options in the page's address give, with
// velmora-capture's meanings and its driver.
#include "platform/timeline.h"
#include "platform/web/page.h"
#include "platform/web/test_mode.h"

namespace platform {

void StartTestMode() {
    Timeline timeline;
    timeline.frames = PageTestOption(PageFrames);
    timeline.escapeAt = PageTestOption(PageEscapeAt);
    timeline.loseSurfacesAt = PageTestOption(PageLoseSurfacesAt);
    timeline.inactiveFrom = PageTestOption(PageInactiveFrom);
    timeline.inactiveUntil = PageTestOption(PageInactiveUntil);
    StartTimeline(timeline, {});
}

}  // namespace platform
