// The logo over the fire, the separator line under the top band, and the
// credit plate sliding into the top-left corner and out again.
#include "display/display.h"
#include "effects/effects.h"

uint32_t CreditOffset = 30;

namespace {

constexpr LONG CreditWidth = 31;
constexpr LONG CreditHeight = 14;

}  // namespace

HRESULT DrawLogo() {
    RECT whole = {0, 0, 301, 107};
    return BltFastToBack(169, 0, LogoSurface, &whole, DDBLTFAST_SRCCOLORKEY);
}

void DrawSeparator() {
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 246;
    RECT line = {0, 120, 639, 121};
    for (;;) {
        HRESULT result = BackBuffer->Blt(&line, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        if (result == DDERR_WASSTILLDRAWING) continue;
        if (result == DDERR_SURFACELOST) RestoreSurfaces();
        return;
    }
}

// The right-hand end of the plate comes into view first, one column a frame.
HRESULT SlideCreditIn() {
    RECT strip = {0, 0, CreditWidth, CreditHeight};
    if (CreditOffset != 0) strip.left = static_cast<LONG>(CreditOffset--);
    return BltFastToBack(0, 0, CreditSurface, &strip, DDBLTFAST_SRCCOLORKEY);
}

// The left end goes first; the offset ends at 32 and stays there.
HRESULT SlideCreditOut() {
    if (CreditOffset > 31) return DD_OK;
    RECT strip = {static_cast<LONG>(CreditOffset++), 0, CreditWidth, CreditHeight};
    return BltFastToBack(0, 0, CreditSurface, &strip, DDBLTFAST_SRCCOLORKEY);
}
