// A surface's or the screen's pixels as tests compare them: row after row,
// without the padding at the end of each row.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/seam.h"

inline std::vector<uint8_t> Pixels(const SeamPixels& p) {
    std::vector<uint8_t> out;
    for (int y = 0; y < p.height; ++y) out.insert(out.end(), p.pixels + y * p.pitch, p.pixels + y * p.pitch + p.width);
    return out;
}

inline std::vector<uint8_t> Pixels(IDirectDrawSurface4* surface) { return Pixels(SeamSurfacePixels(surface)); }
