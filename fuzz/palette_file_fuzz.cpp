// A bitmap file read by DDBuildPalette for its colour table: header sizes,
// bit counts, colour counts, short files.
#include <cstdlib>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IDirectDrawPalette* palette = DDBuildPalette(FuzzDirectDraw(), InputFile(data, size));
    if (!palette) std::abort();
    PALETTEENTRY entries[256];
    if (palette->GetEntries(0, 0, 256, entries) != DD_OK) std::abort();
    palette->Release();
    return 0;
}
