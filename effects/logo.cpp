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

// Row 120, columns 0 to 638: column 639 keeps the frame's clear colour.
void DrawSeparator() {
    RECT line = {0, 120, 639, 121};
    FillBackBuffer(&line, 246);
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
