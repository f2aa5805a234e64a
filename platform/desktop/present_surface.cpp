// The window-surface presenter, where rendering would happen on the CPU
// anyway (an X server without direct rendering, or SDL's software renderer):
// the frame straight into the window surface in the window's own pixel
// format, placed and scaled by the picture placement rule (a whole scale, or
// sharp: nearest neighbour to the next whole factor, then linear down, worked
// out through a table of taps per column and per row), centred on black,
// converting and sending only what changed since the last frame.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/core/scaling.h"
#include "platform/desktop/desktop.h"
#include "platform/pixels.h"
#include "platform/seam.h"

namespace platform::desktop {
namespace {

SDL_Window* ShownWindow = nullptr;  // while the presenter is open
bool BordersDue = true;      // the window surface to paint black around the picture
bool WholeWindowDue = true;  // the whole window to send, not just what changed
uint32_t Lookup[256];

constexpr int Groups = DisplayWidth / 16;  // groups of sixteen indices in a row

// What the window surface shows: the indices and colours it was drawn from,
// so that a frame converts only the groups of pixels that changed.
uint8_t ShownIndices[DisplayWidth * DisplayHeight];
uint32_t ShownLookup[256];
PicturePlace Shown;
SDL_Rect Changed;  // the band of the window surface the last picture changed

// The sharp method's taps for each column and row of the picture on the
// window, and the columns that each group of sixteen indices reaches.
SharpTap ColumnTaps[MostSharpFactor * DisplayWidth];
SharpTap RowTaps[MostSharpFactor * DisplayHeight];
int GroupFirstColumn[Groups], GroupEndColumn[Groups];
uint64_t ChangedInRow[DisplayHeight];  // each row's changed groups, one bit each

// The palette in the window surface's 32-bit format.
void FormatLookup(const PALETTEENTRY* entries, const SDL_PixelFormat* format, uint32_t lookup[256]) {
    ColourLookup(entries, format->Rshift, format->Gshift, format->Bshift, format->Amask, lookup);
}

// Exposed, resized or shown again: borders and the whole window are due.
int WatchWindow(void*, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT) return 0;
    Uint8 what = event->window.event;
    if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED || what == SDL_WINDOWEVENT_SHOWN ||
        what == SDL_WINDOWEVENT_RESTORED)
        BordersDue = WholeWindowDue = true;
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

// The groups of sixteen indices in a row (at most 640 wide: 40 groups) that
// differ from `shown`, one bit each, found without a branch per group.
uint64_t ChangedGroups(const uint8_t* in, const uint8_t* shown, int width) {
    uint64_t changed = 0;
    for (int x = 0, group = 0; x < width; x += 16, ++group) {
        bool differs;
#if defined(__SSE2__)
        if (x + 16 <= width) {
            __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + x));
            differs = _mm_movemask_epi8(_mm_cmpeq_epi8(now, before)) != 0xFFFF;
        } else
#endif
        {
            differs = std::memcmp(in + x, shown + x, size_t(std::min(16, width - x))) != 0;
        }
        changed |= uint64_t(differs) << group;
    }
    return changed;
}

// The changed groups of one row (bits from ChangedGroups) converted into the
// surface row, copied to the rows the scale repeats, and taken over by `shown`.
void ConvertGroups(uint64_t changed, const uint8_t* in, uint8_t* shown, int width, const uint32_t* lookup,
                   uint8_t* row, int outPitch, int scale) {
    for (; changed != 0; changed &= changed - 1) {
        int x = 16 * std::countr_zero(changed), n = std::min(16, width - x);
        std::memcpy(shown + x, in + x, size_t(n));
        uint8_t* at = row + size_t(x) * scale * sizeof(uint32_t);
        ConvertRow(in + x, n, lookup, reinterpret_cast<uint32_t*>(at), scale);
        for (int k = 1; k < scale; ++k)
            std::memcpy(at + size_t(k) * outPitch, at, size_t(n) * scale * sizeof(uint32_t));
    }
}

// Two pixels mixed, `weight` / 256 of `b`: each channel in one multiply of
// two lanes.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t weight) {
    uint32_t keep = 256 - weight;
    uint32_t redBlue = ((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8 & 0xFF00FFu;
    uint32_t alphaGreen = ((a >> 8 & 0xFF00FFu) * keep + (b >> 8 & 0xFF00FFu) * weight) & 0xFF00FF00u;
    return redBlue | alphaGreen;
}

// The pixel one column tap takes from a row of indices.
uint32_t Tap(const uint8_t* row, SharpTap tap, const uint32_t* lookup) {
    uint32_t pixel = lookup[row[tap.first]];
    return tap.weight ? Mix(pixel, lookup[row[tap.first + 1]], tap.weight) : pixel;
}

// Columns [from, to) of one output row of the sharp method.
void DrawSharpSpan(const uint8_t* pixels, int pitch, SharpTap row, int from, int to, const uint32_t* lookup,
                   uint32_t* out) {
    const uint8_t* upper = pixels + row.first * pitch;
    if (row.weight == 0) {
        for (int x = from; x < to; ++x) out[x] = Tap(upper, ColumnTaps[x], lookup);
        return;
    }
    const uint8_t* lower = upper + pitch;
    for (int x = from; x < to; ++x)
        out[x] = Mix(Tap(upper, ColumnTaps[x], lookup), Tap(lower, ColumnTaps[x], lookup), row.weight);
}

// The taps for a new place, and the output columns each group reaches
// through them.
void PrepareSharp(const PicturePlace& p) {
    for (int x = 0; x < p.width; ++x) ColumnTaps[x] = SharpSample(x, p.width, DisplayWidth, p.factor);
    for (int y = 0; y < p.height; ++y) RowTaps[y] = SharpSample(y, p.height, DisplayHeight, p.factor);
    std::fill(GroupFirstColumn, GroupFirstColumn + Groups, p.width);
    std::fill(GroupEndColumn, GroupEndColumn + Groups, 0);
    for (int x = 0; x < p.width; ++x) {
        int last = ColumnTaps[x].first + (ColumnTaps[x].weight ? 1 : 0);
        for (int g = ColumnTaps[x].first / 16; g <= last / 16; ++g) {
            GroupFirstColumn[g] = std::min(GroupFirstColumn[g], x);
            GroupEndColumn[g] = x + 1;
        }
    }
}

// The sharp picture's rows whose picture rows changed groups (ChangedInRow),
// each over the columns those groups reach; every row when `whole`. Gives the
// first and the end of the output rows drawn.
void DrawSharp(const uint8_t* pixels, int pitch, const PicturePlace& p, bool whole, uint8_t* to, int toPitch,
               int& first, int& end) {
    first = p.height, end = 0;
    for (int y = 0; y < p.height; ++y) {
        SharpTap row = RowTaps[y];
        uint64_t changed = whole ? ~uint64_t(0) >> (64 - Groups)
                                 : ChangedInRow[row.first] | (row.weight ? ChangedInRow[row.first + 1] : 0);
        if (changed == 0) continue;
        first = std::min(first, y);
        end = y + 1;
        uint32_t* out = reinterpret_cast<uint32_t*>(to + size_t(y) * toPitch);
        // Runs of neighbouring changed groups as one span each.
        while (changed != 0) {
            int from = std::countr_zero(changed);
            int past = from + std::countr_one(changed >> from);
            changed = past < 64 ? changed & (~uint64_t(0) << past) : 0;
            DrawSharpSpan(pixels, pitch, row, GroupFirstColumn[from], GroupEndColumn[past - 1], Lookup, out);
        }
    }
}

// The whole-scale picture: every row when `whole`, else the groups that
// changed since the last picture, a few rows at a time, asking for the
// surface's lines ahead so that their cache misses overlap. Gives the first
// and the end of the picture rows drawn.
void DrawWhole(const uint8_t* pixels, int pitch, const PicturePlace& p, bool whole, uint8_t* to, int toPitch,
               int& first, int& end) {
    int scale = p.factor;
    if (whole) {
        ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, reinterpret_cast<uint32_t*>(to), toPitch,
                     scale);
        first = 0, end = DisplayHeight;
        return;
    }
    first = DisplayHeight, end = 0;
    constexpr int Band = 8;
    uint64_t changed[Band];
    auto shownRow = [&](int y) { return ShownIndices + y * DisplayWidth; };
    auto surfaceRow = [&](int y) { return to + size_t(y) * scale * toPitch; };
    for (int band = 0; band < DisplayHeight; band += Band) {
        int rows = std::min(Band, DisplayHeight - band);
        for (int i = 0; i < rows; ++i) {
            int y = band + i;
            changed[i] = ChangedGroups(pixels + y * pitch, shownRow(y), DisplayWidth);
            uint8_t* row = surfaceRow(y);
            for (uint64_t left = changed[i]; left != 0; left &= left - 1)
                __builtin_prefetch(row + size_t(16 * std::countr_zero(left)) * scale * sizeof(uint32_t), 1);
            if (changed[i] == 0) continue;
            first = std::min(first, y);
            end = y + 1;
        }
        for (int i = 0; i < rows; ++i) {
            int y = band + i;
            ConvertGroups(changed[i], pixels + y * pitch, shownRow(y), DisplayWidth, Lookup, surfaceRow(y), toPitch,
                          scale);
        }
    }
}

// Each picture row's changed groups into ChangedInRow, taken over by the
// shown indices.
void FindChangedGroups(const uint8_t* pixels, int pitch) {
    for (int y = 0; y < DisplayHeight; ++y) {
        const uint8_t* in = pixels + y * pitch;
        uint8_t* shown = ShownIndices + y * DisplayWidth;
        ChangedInRow[y] = ChangedGroups(in, shown, DisplayWidth);
        for (uint64_t left = ChangedInRow[y]; left != 0; left &= left - 1) {
            int x = 16 * std::countr_zero(left);
            std::memcpy(shown + x, in + x, 16);
        }
    }
}

}  // namespace

// The frame into the window surface. While the colours and the place stay,
// only what changed since the last picture is converted and sent.
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    SDL_Surface* surface = SDL_GetWindowSurface(ShownWindow);
    if (!surface) return;
    PicturePlace p = PlacePicture(surface->w, surface->h);
    if (p.width == 0 || p.height == 0) return;
    FormatLookup(entries, surface->format, Lookup);
    bool moved = !SamePlace(p, Shown);
    bool whole = BordersDue || moved || std::memcmp(Lookup, ShownLookup, sizeof Lookup) != 0;
    if (BordersDue) PaintBorders(surface, p);
    BordersDue = false;
    if (moved && p.method == ScaleMethod::Sharp) PrepareSharp(p);
    uint8_t* to = static_cast<uint8_t*>(surface->pixels) + p.top * surface->pitch + p.left * sizeof(uint32_t);
    int first, end;
    if (p.method == ScaleMethod::Whole) {
        DrawWhole(pixels, pitch, p, whole, to, surface->pitch, first, end);
        first *= p.factor, end *= p.factor;
    } else {
        if (!whole) FindChangedGroups(pixels, pitch);
        DrawSharp(pixels, pitch, p, whole, to, surface->pitch, first, end);
    }
    if (whole) {
        CopyRows(pixels, pitch, ShownIndices, DisplayWidth, DisplayWidth, DisplayHeight);
        std::memcpy(ShownLookup, Lookup, sizeof Lookup);
        Shown = p;
    }
    Changed = {p.left, p.top + first, p.width, std::max(0, end - first)};
}

void ShowOnWindow() {
    if (WholeWindowDue) SDL_UpdateWindowSurface(ShownWindow);
    else if (Changed.h > 0) SDL_UpdateWindowSurfaceRects(ShownWindow, &Changed, 1);
    WholeWindowDue = false;
}

// The window surface serves when it has 32-bit pixels with 8-bit channels.
bool OpenSurfacePresenter(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // SDL's own surface, not a texture behind it
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    const SDL_PixelFormat* f = surface ? surface->format : nullptr;
    if (!f || f->BytesPerPixel != 4 || f->Rloss || f->Gloss || f->Bloss) return false;
    SDL_AddEventWatch(WatchWindow, nullptr);
    ShownWindow = window;
    BordersDue = WholeWindowDue = true;
    StartPacing(window, false);
    return true;
}

void CloseSurfacePresenter() {
    if (ShownWindow) SDL_DelEventWatch(WatchWindow, nullptr);
    ShownWindow = nullptr;
}

bool SurfacePresenterOpen() { return ShownWindow != nullptr; }

}  // namespace platform::desktop

SeamWindowPicture SeamWindowSurface() {
    SDL_Window* window = platform::desktop::MainSdlWindow();
    SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!s) return {nullptr, 0, 0, 0, 0, 0, 0};
    return {static_cast<uint8_t*>(s->pixels), s->w, s->h, s->pitch,
            s->format->Rshift, s->format->Gshift, s->format->Bshift};
}
