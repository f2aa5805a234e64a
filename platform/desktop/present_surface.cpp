// The window-surface presenter, where rendering would happen on the CPU
// anyway (an X server without direct rendering, a Wayland compositor without
// GPU buffers, or SDL's software renderer): the frame straight into the
// window surface in the window's own pixel format, placed and scaled by the
// picture placement rule (a whole scale, or sharp: nearest neighbour to the
// next whole factor, then linear down), centred on black, converting and
// sending only what changed since the last frame. Both scales go through
// one table of taps per column and per row: at a whole scale every tap is a
// single picture pixel. On Wayland the window surface is our own in shared
// memory: SDL's would be an OpenGL texture.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/core/pixels.h"
#include "platform/core/scaling.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/seam.h"

namespace platform::desktop {
namespace {

SDL_Window* ShownWindow = nullptr;  // while the presenter is open
bool WholeWindowDue = true;  // the whole window to send, not just what changed
uint32_t Lookup[256];

// What a window surface shows: the indices and colours it was drawn from,
// so that a frame converts only the groups of pixels that changed. SDL's
// window surface is one; ours on Wayland is two buffers drawn in turn, each
// a picture behind the other, so each keeps its own.
struct ShownPicture {
    uint8_t indices[DisplayWidth * DisplayHeight];
    uint32_t lookup[256];
    PicturePlace place;
    int width, height;  // the surface's size at its last picture
    bool bordersDue;    // black to paint around the picture (and a whole picture to draw)
};
ShownPicture Shown[2];
SDL_Rect Changed;      // the band of the window surface the last picture changed
SDL_Rect LastChanged;  // the band the picture before changed

void BordersDueEverywhere() {
    for (ShownPicture& shown : Shown) shown.bordersDue = true;
}

// The surface to draw into and which of Shown it is.
SDL_Surface* WindowPixels(int* which) {
    *which = 0;
    return ShmWindowOpen() ? ShmWindowPixels(ShownWindow, which) : SDL_GetWindowSurface(ShownWindow);
}

SDL_Rect Union(const SDL_Rect& a, const SDL_Rect& b) {
    if (a.h <= 0) return b;
    if (b.h <= 0) return a;
    SDL_Rect both;
    SDL_UnionRect(&a, &b, &both);
    return both;
}

// The taps for each column and row of the picture on the window, and the
// columns that each picture pixel reaches through them.
SharpTap ColumnTaps[MostSharpFactor * DisplayWidth];
SharpTap RowTaps[MostSharpFactor * DisplayHeight];
int PixelFirstColumn[DisplayWidth], PixelEndColumn[DisplayWidth];
PicturePlace TapsPlace;  // the place the taps were worked out for
// Picture pixels that changed since the surface drawn into last showed a
// picture, one bit each, and whether any in a row did: stars move by a
// pixel, so the sharp picture is redone pixel by pixel, not by groups.
constexpr int MaskWords = DisplayWidth / 64;
struct ChangedPixels {
    uint64_t rows[DisplayHeight][MaskWords];
    bool any[DisplayHeight];
};
ChangedPixels ChangedSinceShown;

// The palette in the window surface's 32-bit format.
void FormatLookup(const PALETTEENTRY* entries, const SDL_PixelFormat* format, uint32_t lookup[256]) {
    ColourLookup(entries, format->Rshift, format->Gshift, format->Bshift, format->Amask, lookup);
}

// Exposed, resized or shown again: borders and the whole window are due.
int WatchWindow(void*, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT) return 0;
    Uint8 what = event->window.event;
    if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED || what == SDL_WINDOWEVENT_SHOWN ||
        what == SDL_WINDOWEVENT_RESTORED) {
        BordersDueEverywhere();
        WholeWindowDue = true;
    }
    return 0;
}

bool SamePlace(const PicturePlace& a, const PicturePlace& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.method == b.method && a.factor == b.factor;
}

// Black around the picture.
void PaintBorders(SDL_Surface* surface, const PicturePlace& p) {
    int w = p.width, h = p.height;
    SDL_Rect borders[4] = {{0, 0, surface->w, p.top},
                           {0, p.top + h, surface->w, surface->h - p.top - h},
                           {0, p.top, p.left, h},
                           {p.left + w, p.top, surface->w - p.left - w, h}};
    Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    for (const SDL_Rect& r : borders)
        if (r.w > 0 && r.h > 0) SDL_FillRect(surface, &r, black);
}

// Two pixels mixed, `weight` / 256 of `b`: each channel in one multiply of
// two lanes.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t weight) {
    uint32_t keep = 256 - weight;
    uint32_t redBlue = ((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8 & 0xFF00FFu;
    uint32_t alphaGreen = ((a >> 8 & 0xFF00FFu) * keep + (b >> 8 & 0xFF00FFu) * weight) & 0xFF00FF00u;
    return redBlue | alphaGreen;
}

uint16_t ColumnNext[MostSharpFactor * DisplayWidth];  // the second pixel of each tap (the first when unmixed)
// Each column's weight once for each of its pixel's four channels, so that
// two columns' weights load as the eight 16-bit lanes of their two pixels.
uint16_t ColumnWeightLanes[MostSharpFactor * DisplayWidth][4];

bool ColumnsUnmixed;  // every column tap a single pixel: a whole scale

// Column x of one picture row through its tap.
uint32_t AcrossOne(const uint8_t* row, int x) {
    return Mix(Lookup[row[ColumnTaps[x].first]], Lookup[row[ColumnNext[x]]], ColumnTaps[x].weight);
}

#if defined(__SSE2__)
// 16-bit lanes mixed, `take` / 256 of `b`, as Mix does it per channel.
inline __m128i MixLanes(__m128i a, __m128i b, __m128i keep, __m128i take) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, keep), _mm_mullo_epi16(b, take)), 8);
}

// Columns x to x + 3 of one picture row through their taps, each channel in
// a 16-bit lane: two columns in `low`, two in `high`.
inline void AcrossFour(const uint8_t* row, int x, __m128i& low, __m128i& high) {
    const __m128i zero = _mm_setzero_si128(), whole = _mm_set1_epi16(256);
    auto colours = [&](const auto& pixelOf) {
        return _mm_set_epi32(int(Lookup[row[pixelOf(x + 3)]]), int(Lookup[row[pixelOf(x + 2)]]),
                             int(Lookup[row[pixelOf(x + 1)]]), int(Lookup[row[pixelOf(x)]]));
    };
    __m128i a = colours([](int c) { return ColumnTaps[c].first; });
    __m128i b = colours([](int c) { return ColumnNext[c]; });
    // Each column's weight in its pixel's four lanes.
    __m128i takeLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ColumnWeightLanes[x]));
    __m128i takeHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ColumnWeightLanes[x + 2]));
    low = MixLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_sub_epi16(whole, takeLow), takeLow);
    high = MixLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_sub_epi16(whole, takeHigh), takeHigh);
}
#endif

// Columns [from, to) of one picture row through the column taps.
void DrawAcross(const uint8_t* row, int from, int to, uint32_t* out) {
    int x = from;
    if (ColumnsUnmixed) {
        for (; x < to; ++x) out[x] = Lookup[row[ColumnTaps[x].first]];
        return;
    }
#if defined(__SSE2__)
    for (; x + 4 <= to; x += 4) {
        __m128i low, high;
        AcrossFour(row, x, low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < to; ++x) out[x] = AcrossOne(row, x);
}

// Columns [from, to) of one output row mixed from two picture rows, each
// brought across first. Both rows are worked out again from the 8-bit
// picture for every output row, which stays in the cache, rather than kept
// across frames at 32 bits, which does not.
void DrawMixed(const uint8_t* upper, const uint8_t* lower, uint32_t weight, int from, int to, uint32_t* out) {
    int x = from;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi16(short(256 - weight)), take = _mm_set1_epi16(short(weight));
    for (; x + 4 <= to; x += 4) {
        __m128i upperLow, upperHigh, lowerLow, lowerHigh;
        AcrossFour(upper, x, upperLow, upperHigh);
        AcrossFour(lower, x, lowerLow, lowerHigh);
        __m128i low = MixLanes(upperLow, lowerLow, keep, take), high = MixLanes(upperHigh, lowerHigh, keep, take);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < to; ++x) out[x] = Mix(AcrossOne(upper, x), AcrossOne(lower, x), weight);
}

// The taps for a new place, and the output columns each picture pixel
// reaches through them.
void PrepareTaps(const PicturePlace& p) {
    ColumnsUnmixed = true;
    for (int x = 0; x < p.width; ++x) {
        ColumnTaps[x] = SharpSample(x, p.width, DisplayWidth, p.factor);
        ColumnsUnmixed = ColumnsUnmixed && ColumnTaps[x].weight == 0;
        ColumnNext[x] = uint16_t(ColumnTaps[x].first + (ColumnTaps[x].weight ? 1 : 0));
        std::fill(ColumnWeightLanes[x], ColumnWeightLanes[x] + 4, uint16_t(ColumnTaps[x].weight));
    }
    for (int y = 0; y < p.height; ++y) RowTaps[y] = SharpSample(y, p.height, DisplayHeight, p.factor);
    std::fill(PixelFirstColumn, PixelFirstColumn + DisplayWidth, p.width);
    std::fill(PixelEndColumn, PixelEndColumn + DisplayWidth, 0);
    for (int x = 0; x < p.width; ++x) {
        for (int i = ColumnTaps[x].first; i <= ColumnNext[x]; ++i) {
            PixelFirstColumn[i] = std::min(PixelFirstColumn[i], x);
            PixelEndColumn[i] = x + 1;
        }
    }
}

// Calls span(from, to) for the output columns of each run of changed
// picture pixels in `mask` (MaskWords words).
template <typename Span>
void ForEachChangedSpan(const uint64_t* mask, Span span) {
    int start = -1;  // where the run being followed began, -1: none
    for (int w = 0; w < MaskWords; ++w) {
        uint64_t bits = mask[w];
        if (bits == 0 && start < 0) continue;  // most words: nothing changed, no run going on
        int at = 0;
        while (at < 64) {
            if (start < 0) {
                uint64_t rest = bits >> at;
                if (rest == 0) break;
                at += std::countr_zero(rest);
                start = 64 * w + at;
            }
            uint64_t unchanged = ~bits >> at;
            if (unchanged == 0) break;  // the run goes on into the next word
            at += std::countr_zero(unchanged);
            span(PixelFirstColumn[start], PixelEndColumn[64 * w + at - 1]);
            start = -1;
        }
    }
    if (start >= 0) span(PixelFirstColumn[start], PixelEndColumn[DisplayWidth - 1]);
}

// The output columns [from, past) of row y to draw.
struct OutputSpan {
    int16_t y, from, past;
};
constexpr int SpanBandRows = 8;
// A row's changed pixels make at most one run for every two pixels.
OutputSpan BandSpans[SpanBandRows * DisplayWidth / 2];

// The picture through the taps: each output row from the one or two picture
// rows it mixes, where they changed (every row when `whole`). A few rows at
// a time: their spans found and the surface's lines for them asked for
// first, so that the misses on a surface too big to stay in the cache
// overlap. Spans are drawn in whole fours of columns where the row has room:
// the columns added are drawn as they already are. Gives the first and the
// end of the output rows drawn.
void DrawThroughTaps(const uint8_t* pixels, int pitch, const PicturePlace& p, bool whole, const ChangedPixels& changed,
                     uint8_t* to, int toPitch, int& first, int& end) {
    static const uint64_t All[MaskWords] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    first = p.height, end = 0;
    auto outRow = [&](int y) { return reinterpret_cast<uint32_t*>(to + size_t(y) * toPitch); };
    uint64_t both[MaskWords];
    for (int band = 0; band < p.height; band += SpanBandRows) {
        int spans = 0;
        for (int y = band; y < std::min(band + SpanBandRows, p.height); ++y) {
            SharpTap tap = RowTaps[y];
            int lowerRow = tap.weight ? tap.first + 1 : tap.first;
            if (!whole && !changed.any[tap.first] && !changed.any[lowerRow]) continue;
            first = std::min(first, y);
            end = y + 1;
            for (int w = 0; w < MaskWords; ++w) both[w] = changed.rows[tap.first][w] | changed.rows[lowerRow][w];
            uint32_t* out = outRow(y);
            ForEachChangedSpan(whole ? All : both, [&](int from, int past) {
                __builtin_prefetch(out + from, 1);
                __builtin_prefetch(out + past - 1, 1);
                past = std::min(p.width, from + ((past - from + 3) & ~3));
                BandSpans[spans++] = {int16_t(y), int16_t(from), int16_t(past)};
            });
        }
        for (int i = 0; i < spans; ++i) {
            OutputSpan span = BandSpans[i];
            SharpTap tap = RowTaps[span.y];
            const uint8_t* upper = pixels + tap.first * pitch;
            uint32_t* out = outRow(span.y);
            if (tap.weight == 0) {
                DrawAcross(upper, span.from, span.past, out);
                continue;
            }
            DrawMixed(upper, upper + pitch, tap.weight, span.from, span.past, out);
        }
    }
}

// The pixels of one block of 64 that differ from `shown`, one bit each,
// the block taken over by `shown` where it differs.
uint64_t ChangedInBlock(const uint8_t* in, uint8_t* shown) {
#if defined(__SSE2__)
    // Most blocks are as they were: one test for all 64 pixels first.
    __m128i now[4], same[4];
    for (int i = 0; i < 4; ++i) {
        now[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
        same[i] = _mm_cmpeq_epi8(now[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + 16 * i)));
    }
    __m128i allSame = _mm_and_si128(_mm_and_si128(same[0], same[1]), _mm_and_si128(same[2], same[3]));
    if (_mm_movemask_epi8(allSame) == 0xFFFF) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= uint64_t(~_mm_movemask_epi8(same[i]) & 0xFFFF) << (16 * i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + 16 * i), now[i]);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= uint64_t(in[i] != shown[i]) << i;
    if (bits) std::memcpy(shown, in, 64);
    return bits;
#endif
}

// Each picture row's pixels that differ from `indices` into `changed`,
// the rows taken over by `indices`.
void FindChangedPixels(const uint8_t* pixels, int pitch, uint8_t* indices, ChangedPixels& changed) {
    for (int y = 0; y < DisplayHeight; ++y) {
        const uint8_t* in = pixels + y * pitch;
        uint8_t* shown = indices + y * DisplayWidth;
        uint64_t* mask = changed.rows[y];
        uint64_t anyBits = 0;
        for (int w = 0; w < MaskWords; ++w) {
            mask[w] = ChangedInBlock(in + 64 * w, shown + 64 * w);
            anyBits |= mask[w];
        }
        changed.any[y] = anyBits != 0;
    }
}

}  // namespace

// The frame into the window surface. While the colours and the place stay,
// only what changed since the surface's last picture is converted and sent.
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    int which;
    SDL_Surface* surface = WindowPixels(&which);
    if (!surface) return;
    ShownPicture& shown = Shown[which];
    // A new surface size is a new surface: nothing of it drawn yet.
    if (surface->w != shown.width || surface->h != shown.height) shown.bordersDue = true;
    shown.width = surface->w;
    shown.height = surface->h;
    PicturePlace p = PlacePicture(surface->w, surface->h);
    if (p.width == 0 || p.height == 0) return;
    FormatLookup(entries, surface->format, Lookup);
    bool whole = shown.bordersDue || !SamePlace(p, shown.place) ||
                 std::memcmp(Lookup, shown.lookup, sizeof Lookup) != 0;
    if (shown.bordersDue) {
        PaintBorders(surface, p);
        WholeWindowDue = true;
    }
    shown.bordersDue = false;
    uint8_t* to = static_cast<uint8_t*>(surface->pixels) + p.top * surface->pitch + p.left * sizeof(uint32_t);
    int first = DisplayHeight, end = 0;
    if (whole && p.method == ScaleMethod::Whole) {
        // Every pixel anew (new colours, a fade): a row converted once and
        // copied to the rows its scale repeats.
        ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, reinterpret_cast<uint32_t*>(to),
                     surface->pitch, p.factor);
        first = 0;
        end = p.height;
    } else {
        if (!SamePlace(p, TapsPlace)) PrepareTaps(p);
        TapsPlace = p;
        if (!whole) FindChangedPixels(pixels, pitch, shown.indices, ChangedSinceShown);
        DrawThroughTaps(pixels, pitch, p, whole, ChangedSinceShown, to, surface->pitch, first, end);
    }
    if (whole) {
        CopyRows(pixels, pitch, shown.indices, DisplayWidth, DisplayWidth, DisplayHeight);
        std::memcpy(shown.lookup, Lookup, sizeof Lookup);
        shown.place = p;
    }
    LastChanged = Changed;
    Changed = {p.left, p.top + first, p.width, std::max(0, end - first)};
}

void ShowOnWindow() {
    // Our Wayland buffer was drawn from the picture before last: it differs
    // from the one on the screen where either of the last two changed.
    SDL_Rect sinceShown = Union(Changed, LastChanged);
    if (ShmWindowOpen()) SendShmWindow(WholeWindowDue ? nullptr : &sinceShown);
    else if (WholeWindowDue) SDL_UpdateWindowSurface(ShownWindow);
    else if (Changed.h > 0) SDL_UpdateWindowSurfaceRects(ShownWindow, &Changed, 1);
    WholeWindowDue = false;
}

// The window surface serves when it has 32-bit pixels with 8-bit channels.
bool OpenSurfacePresenter(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // SDL's own surface, not a texture behind it
    ShownWindow = window;
    bool shm = OpenShmWindow(window);
    int which;
    SDL_Surface* surface = WindowPixels(&which);
    const SDL_PixelFormat* f = surface ? surface->format : nullptr;
    if (!f || f->BytesPerPixel != 4 || f->Rloss || f->Gloss || f->Bloss) {
        if (shm) CloseShmWindow();
        ShownWindow = nullptr;
        return false;
    }
    SDL_AddEventWatch(WatchWindow, nullptr);
    BordersDueEverywhere();
    WholeWindowDue = true;
    Changed = LastChanged = {0, 0, 0, 0};
    StartPacing(window, false);
    return true;
}

void CloseSurfacePresenter() {
    if (ShownWindow) SDL_DelEventWatch(WatchWindow, nullptr);
    CloseShmWindow();
    ShownWindow = nullptr;
}

bool SurfacePresenterOpen() { return ShownWindow != nullptr; }

}  // namespace platform::desktop

SeamWindowPicture SeamWindowSurface() {
    SDL_Window* window = platform::desktop::MainSdlWindow();
    int which;
    SDL_Surface* s = !window                                ? nullptr
                     : platform::desktop::ShmWindowOpen() ? platform::desktop::ShmWindowPixels(window, &which)
                                                          : SDL_GetWindowSurface(window);
    if (!s) return {nullptr, 0, 0, 0, 0, 0, 0};
    return {static_cast<uint8_t*>(s->pixels), s->w, s->h, s->pitch,
            s->format->Rshift, s->format->Gshift, s->format->Bshift};
}
