// DirectDraw palettes: 256 entries; the one attached to the primary surface
// colours the screen from the next presented frame on.
#include <cstring>

#include "platform/core/objects.h"

namespace platform {

int LivePalettes = 0;

ULONG Palette::AddRef() { return ++references; }

ULONG Palette::Release() {
    if (--references > 0) return references;
    --LivePalettes;
    delete this;
    return 0;
}

HRESULT Palette::GetEntries(DWORD, DWORD base, DWORD count, PALETTEENTRY* out) {
    if (!out || base > 256 || count > 256 - base) return DDERR_INVALIDPARAMS;
    std::memcpy(out, entries + base, count * sizeof(PALETTEENTRY));
    return DD_OK;
}

HRESULT Palette::SetEntries(DWORD, DWORD start, DWORD count, const PALETTEENTRY* in) {
    if (!in || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
    std::memcpy(entries + start, in, count * sizeof(PALETTEENTRY));
    return DD_OK;
}

void Palette::Shown(PALETTEENTRY out[256]) const {
    std::memcpy(out, entries, sizeof entries);
    if (!(caps & DDPCAPS_ALLOW256)) {
        out[0] = {0, 0, 0, 0};
        out[255] = {255, 255, 255, 0};
    }
    for (int i = 0; i < 256; ++i) out[i].peFlags = 0;
}

// GDI maps colours to the screen's palette as it was attached (not as a fade
// has changed it since); before one is attached, to the 3-3-2 colour cube.
const PALETTEENTRY* ScreenPalette() {
    static PALETTEENTRY shown[256];
    if (Primary && Primary->palette) {
        std::memcpy(shown, Primary->attachedColours, sizeof shown);
    } else {
        for (int i = 0; i < 256; ++i)
            shown[i] = {BYTE(((i >> 5) & 7) * 255 / 7), BYTE(((i >> 2) & 7) * 255 / 7), BYTE((i & 3) * 255 / 3), 0};
    }
    return shown;
}

}  // namespace platform
