// The desktop presenter's pixel work, open to the benchmarks: the palette as
// 32-bit pixels, the 8-bit frame through it at a whole-number scale, and the
// picture step of a flip without showing it or waiting for the display.
#pragma once

#include "platform/ddraw.h"
#include "platform/core/pixels.h"

namespace platform {

// The entries as 0xAARRGGBB pixels with alpha 255: the streaming texture's layout.
void ArgbLookup(const PALETTEENTRY* entries, uint32_t lookup[256]);

// For timing: opens the presenter on the intro's window even in fast mode,
// through a streaming texture or straight into the window surface.
bool OpenPresenterForTiming(bool windowSurface);

// The picture step of a flip: the 640x480 frame through the palette into the
// texture (uploaded) or into the window surface. Nothing is shown, nothing waits.
void DrawPicture(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries);

}  // namespace platform
