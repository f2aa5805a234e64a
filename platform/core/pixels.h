// The pixel loops every surface and every presenter shares: fills, copies and
// keyed copies of 8-bit rows, the palette as 32-bit pixels, and 8-bit rows
// through that lookup at a whole-number scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ddraw.h"

namespace platform {

// `rows` rows of `width` bytes, `pitch` apart.
void FillRows(uint8_t* at, int pitch, int width, int rows, uint8_t index);
void CopyRows(const uint8_t* from, int fromPitch, uint8_t* to, int toPitch, int width, int rows);
// Every source pixel but those of index `key`.
void CopyKeyedRows(const uint8_t* from, int fromPitch, uint8_t* to, int toPitch, int width, int rows, uint8_t key);

// The entries as 32-bit pixels with each 8-bit channel at its shift, `alpha`
// or'ed in: e.g. 0xAARRGGBB is shifts 16, 8, 0 with alpha 0xFF000000; the
// bytes R, G, B, A of a canvas are shifts 0, 8, 16 with alpha 0xFF000000.
void ColourLookup(const PALETTEENTRY* entries, int redShift, int greenShift, int blueShift, uint32_t alpha,
                  uint32_t lookup[256]);

// One row of `width` indices through `lookup`, each pixel `scale` times across.
void ConvertRow(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out, int scale);

// `width` x `height` indices through `lookup` into 32-bit pixels, each one
// repeated `scale` times across and down.
void ConvertFrame(const uint8_t* pixels, int pitch, int width, int height, const uint32_t* lookup, uint32_t* out,
                  int outPitch, int scale);

}  // namespace platform
