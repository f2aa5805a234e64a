// The page's test mode: the intro without pauses, as fast as it can draw,
// driven by the options in the page's address with velmora-capture's meanings.
// Events for frame k are queued after frame k - 1 is shown; while inactive,
// each wait of the message loop is one step of the timeline.
#include "platform/seam.h"
#include "platform/web/page.h"
#include "platform/web/test_mode.h"

namespace platform {
namespace {

int Frames, EscapeAt, LoseSurfacesAt, InactiveFrom, InactiveUntil;
int IdleLeft = 0;  // idle steps still to take in the inactive span
bool Closing = false;

void QueueEventsBefore(int frame) {
    if (frame == EscapeAt) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (frame == InactiveFrom) {
        SeamQueueMessage(WM_ACTIVATEAPP, 0, 0);
        IdleLeft = InactiveUntil - InactiveFrom;
    }
    if (frame == LoseSurfacesAt) SeamLoseSurfaces();
}

void OnFlip(int frame) {
    if (Closing) return;
    if (frame >= Frames) {
        SeamQueueMessage(WM_CLOSE, 0, 0);
        Closing = true;
        return;
    }
    QueueEventsBefore(frame + 1);
}

void OnIdle() {
    if (IdleLeft > 0) --IdleLeft;
    if (IdleLeft == 0) SeamQueueMessage(WM_ACTIVATEAPP, 1, 0);
}

}  // namespace

void StartTestMode() {
    Frames = PageTestOption(PageFrames);
    EscapeAt = PageTestOption(PageEscapeAt);
    LoseSurfacesAt = PageTestOption(PageLoseSurfacesAt);
    InactiveFrom = PageTestOption(PageInactiveFrom);
    InactiveUntil = PageTestOption(PageInactiveUntil);
    SeamSetFastMode(true);
    SeamSetFlipHook(OnFlip);
    SeamSetIdleHook(OnIdle);
    QueueEventsBefore(1);
}

}  // namespace platform
