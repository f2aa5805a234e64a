// The fire behind the logo: a grid seeded along its bottom, spread upwards by
// averaging, cooled by a fixed decrement, and drawn cell by cell as palette
// indices 32 to 191. One grid, updated in place in a single pass.
#include <cstring>

#include "display/display.h"
#include "effects/effects.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int32_t FireGrid[FireRows * FireColumns];
int32_t SeedValue;

void InitFire() {
    for (int32_t& cell : FireGrid) {
        cell = 32;
    }
}

#if defined(__SSE2__)
// Four cells cooled at once: those above 34 lose 3.
static inline __m128i CoolQuad(__m128i cells) {
    __m128i hot = _mm_cmpgt_epi32(cells, _mm_set1_epi32(34));
    return _mm_sub_epi32(cells, _mm_and_si128(hot, _mm_set1_epi32(3)));
}

// Spreads, cools and draws four cells from column c. `left` carries the
// cooled left neighbour in its top lane and comes back holding this group's
// cooled cells. The right neighbour is read before the group is stored, so it
// is still uncooled, as in the one-cell-at-a-time order.
static inline __m128i SpreadQuad(int32_t* above, int32_t* row, const int32_t* below, int32_t c,
                                 __m128i& left) {
    __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
    __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + 1));
    __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + c));
    __m128i cooled = CoolQuad(centre);
    __m128i lefts = _mm_or_si128(_mm_srli_si128(left, 12), _mm_slli_si128(cooled, 4));
    __m128i sum = _mm_add_epi32(_mm_add_epi32(lefts, centre), _mm_add_epi32(right, down));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(above + c), _mm_srai_epi32(sum, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), cooled);
    left = cooled;
    return cooled;
}
#endif

// One row r: each cell c from 1 to 287, in order, sets the cell above to the
// quarter of its left (already cooled), own, right and lower values, then
// cools and is drawn at (c + 177, r). The SSE2 path does the same work four
// and sixteen cells at a time and writes the pixels where PutPixel would;
// the plain loop finishes the row.
static inline void SpreadRow(int32_t r) {
    int32_t* above = &FireGrid[(r - 1) * FireColumns];
    int32_t* row = &FireGrid[r * FireColumns];
    const int32_t* below = &FireGrid[(r + 1) * FireColumns];
    int32_t c = 1;
    int32_t left = row[0];
#if defined(__SSE2__)
    uint8_t* pixels = static_cast<uint8_t*>(LockDesc.lpSurface) + ScreenWidth * r + 177;
    __m128i carry = _mm_slli_si128(_mm_cvtsi32_si128(left), 12);
    for (; c + 16 <= 288; c += 16) {
        __m128i a = SpreadQuad(above, row, below, c, carry);
        __m128i b = SpreadQuad(above, row, below, c + 4, carry);
        __m128i d = SpreadQuad(above, row, below, c + 8, carry);
        __m128i e = SpreadQuad(above, row, below, c + 12, carry);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + c), bytes);
    }
    for (; c + 4 <= 288; c += 4) {
        __m128i a = SpreadQuad(above, row, below, c, carry);
        __m128i words = _mm_packs_epi32(a, a);
        int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(pixels + c, &four, 4);
    }
    left = _mm_cvtsi128_si32(_mm_srli_si128(carry, 12));
#endif
    for (; c < 288; ++c) {
        int32_t centre = row[c];
        above[c] = (left + centre + row[c + 1] + below[c]) >> 2;
        if (centre > 34) {
            centre -= 3;
        }
        row[c] = centre;
        PutPixel(c + 177, r, centre);
        left = centre;
    }
}

// Rows 2 to 101 are spread and drawn, row 101 with the previous step's
// seeds; then both seed rows get new runs of random values.
void DrawFire() {
    for (int32_t r = 2; r < 102; ++r) {
        SpreadRow(r);
    }
    SeedValue = 32;
    for (int32_t c = 0; c < FireColumns; ++c) {
        if (NextRandom() % 10 < 5) {
            SeedValue = NextRandom() % 160 + 32;
        }
        FireGrid[101 * FireColumns + c] = SeedValue;
        FireGrid[102 * FireColumns + c] = SeedValue;
    }
}
