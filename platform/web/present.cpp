// Presenting in the browser: the 8-bit frame through the palette into RGBA
// pixels, put on the canvas, then held for the refreshes the pacing rule
// gives (requestAnimationFrame). The page places and scales the picture by
// the placement rule, which it asks of the program. In test mode every frame
// is shown at once, and the browser gets its turn every 50 ms.
#include <emscripten.h>

#include "platform/core/backend.h"
#include "platform/core/pacing.h"
#include "platform/core/scaling.h"
#include "platform/core/pixels.h"
#include "platform/web/page.h"

namespace platform {
namespace {

constexpr double FallbackInterval = 1.0 / FramesPerSecond;  // the browser tells no display rate
constexpr double TurnMs = 50;

uint32_t Lookup[256];
uint32_t Picture[DisplayWidth * DisplayHeight];
RefreshClock Refreshes;
FramePacer Pacer;
int FramesShown = 0;
double PresentEnd = -1;  // when the last Present returned, in milliseconds
double LastTurn = 0;

}  // namespace

namespace backend {

bool OpenPresenter() {
    ResetRefreshClock(Refreshes);
    Pacer = FramePacer{};
    PresentEnd = -1;
    return true;
}

void ClosePresenter() {}

void Present(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    double start = emscripten_get_now();
    ColourLookup(entries, 0, 8, 16, 0xFF000000u, Lookup);
    ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, Picture, DisplayWidth * sizeof(uint32_t), 1);
    // In test mode the time since the last frame left is the composition's.
    PageShowFrame(Picture, ++FramesShown, FastMode && PresentEnd >= 0 ? start - PresentEnd : -1);
    if (FastMode) {
        if (start - LastTurn >= TurnMs) {
            emscripten_sleep(0);
            LastTurn = emscripten_get_now();
        }
    } else {
        double shownAt = PageWaitRefreshes(RefreshesForNextFrame(Pacer, RefreshInterval(Refreshes, FallbackInterval)));
        if (shownAt >= 0) NoteRefresh(Refreshes, shownAt / 1000);
    }
    PresentEnd = emscripten_get_now();
}

}  // namespace backend
}  // namespace platform

// For the page (page.js), the placement rule one number at a time: where the
// picture goes on `width` x `height` device pixels and how it is scaled
// (`field` 0 left, 1 top, 2 width, 3 height, 4 sharp or not, 5 the factor).
extern "C" EMSCRIPTEN_KEEPALIVE int PagePicturePlace(int width, int height, int field) {
    platform::PicturePlace place = platform::PlacePicture(width, height);
    int fields[] = {place.left, place.top, place.width, place.height, place.method == platform::ScaleMethod::Sharp,
                    place.factor};
    return field >= 0 && field < 6 ? fields[field] : 0;
}
