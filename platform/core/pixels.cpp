// The shared pixel loops. SDL's own 8-bit fill and blit store past the cache
// and test each keyed pixel with a branch: tens of times slower than these on
// a frame that every layer then draws over. Sixteen pixels at a time where
// SSE2 is there, one at a time elsewhere (the browser's wasm).
#include "platform/core/pixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

void FillRows(uint8_t* at, int pitch, int width, int rows, uint8_t index) {
    for (int y = 0; y < rows; ++y) std::memset(at + size_t(y) * pitch, index, size_t(width));
}

void CopyRows(const uint8_t* from, int fromPitch, uint8_t* to, int toPitch, int width, int rows) {
    for (int y = 0; y < rows; ++y) std::memcpy(to + size_t(y) * toPitch, from + size_t(y) * fromPitch, size_t(width));
}

// A group all of the key leaves the destination alone, a group without it is
// copied, and a mixed group is merged by a mask.
void CopyKeyedRows(const uint8_t* from, int fromPitch, uint8_t* to, int toPitch, int width, int rows, uint8_t key) {
    for (int row = 0; row < rows; ++row) {
        const uint8_t* in = from + size_t(row) * fromPitch;
        uint8_t* out = to + size_t(row) * toPitch;
        int i = 0;
#if defined(__SSE2__)
        const __m128i keys = _mm_set1_epi8(static_cast<char>(key));
        for (; i + 16 <= width; i += 16) {
            __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i keep = _mm_cmpeq_epi8(source, keys);
            int keyed = _mm_movemask_epi8(keep);
            if (keyed == 0xFFFF) continue;
            if (keyed != 0) {
                __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
                source = _mm_or_si128(_mm_and_si128(keep, under), _mm_andnot_si128(keep, source));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), source);
        }
#endif
        for (; i < width; ++i)
            if (in[i] != key) out[i] = in[i];
    }
}

void ColourLookup(const PALETTEENTRY* entries, int redShift, int greenShift, int blueShift, uint32_t alpha,
                  uint32_t lookup[256]) {
    for (int i = 0; i < 256; ++i)
        lookup[i] = uint32_t(entries[i].peRed) << redShift | uint32_t(entries[i].peGreen) << greenShift |
                    uint32_t(entries[i].peBlue) << blueShift | alpha;
}

namespace {

#if defined(__SSE2__)
// The sixteen indices at `in` are all the same.
bool AllSame(const uint8_t* in) {
    __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i sameAsNext = _mm_cmpeq_epi8(group, _mm_srli_si128(group, 1));
    return (_mm_movemask_epi8(sameAsNext) & 0x7FFF) == 0x7FFF;
}
#endif

// Scale 1. Sixteen equal indices (most of the picture is black) are one
// colour stored at once; other groups are looked up pixel by pixel.
void ConvertRowOnce(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16, in += 16, out += 16) {
        if (AllSame(in)) {
            __m128i colour = _mm_set1_epi32(static_cast<int>(lookup[in[0]]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), colour);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), colour);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), colour);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), colour);
        } else {
            out[0] = lookup[in[0]], out[1] = lookup[in[1]], out[2] = lookup[in[2]], out[3] = lookup[in[3]];
            out[4] = lookup[in[4]], out[5] = lookup[in[5]], out[6] = lookup[in[6]], out[7] = lookup[in[7]];
            out[8] = lookup[in[8]], out[9] = lookup[in[9]], out[10] = lookup[in[10]], out[11] = lookup[in[11]];
            out[12] = lookup[in[12]], out[13] = lookup[in[13]], out[14] = lookup[in[14]], out[15] = lookup[in[15]];
        }
    }
#endif
    for (; x < width; ++x) *out++ = lookup[*in++];
}

}  // namespace

void ConvertRow(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out, int scale) {
    if (scale == 1) return ConvertRowOnce(in, width, lookup, out);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16, in += 16) {
        if (AllSame(in)) {
            __m128i colour = _mm_set1_epi32(static_cast<int>(lookup[in[0]]));
            for (int i = 0; i < 4 * scale; ++i, out += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), colour);
        } else {
            for (int i = 0; i < 16; ++i)
                for (int k = 0; k < scale; ++k) *out++ = lookup[in[i]];
        }
    }
#endif
    for (; x < width; ++x, ++in)
        for (int k = 0; k < scale; ++k) *out++ = lookup[*in];
}

void ConvertFrame(const uint8_t* pixels, int pitch, int width, int height, const uint32_t* lookup, uint32_t* out,
                  int outPitch, int scale) {
    size_t rowBytes = size_t(width) * scale * sizeof(uint32_t);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = reinterpret_cast<uint8_t*>(out) + size_t(y) * scale * outPitch;
        ConvertRow(pixels + size_t(y) * pitch, width, lookup, reinterpret_cast<uint32_t*>(row), scale);
        for (int k = 1; k < scale; ++k) std::memcpy(row + size_t(k) * outPitch, row, rowBytes);
    }
}

}  // namespace platform
