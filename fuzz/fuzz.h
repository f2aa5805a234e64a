// Shared by the fuzz targets: the bytes of one input as a file with a path,
// and an 8-bit surface to copy loaded bitmaps into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"

// A path whose file holds exactly `data` (an in-memory file, rewritten each time).
const char* InputFile(const uint8_t* data, size_t size);

// A DirectDraw object and a small off-screen surface, made once.
IDirectDraw* FuzzDirectDraw();
IDirectDrawSurface* FuzzSurface();

// Copies a loaded bitmap into the surface as the loaders do, then frees it.
void CopyAndFree(HBITMAP bitmap);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
