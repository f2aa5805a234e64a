// The window-surface presenter, where rendering would happen on the CPU
// anyway (an X server without direct rendering, a Wayland compositor without
// GPU buffers, or SDL's software renderer): the frame straight into the
// window surface in the window's own pixel format, at the largest integer
// scale that fits, centred on black, converting and sending only what changed
// since the last frame. On Wayland the window surface is our own in shared
// memory: SDL's would be an OpenGL texture.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/desktop/desktop.h"
#include "platform/core/pixels.h"
#include "platform/desktop/seam.h"

namespace platform::desktop {
namespace {

SDL_Window* ShownWindow = nullptr;  // while the presenter is open
bool WholeWindowDue = true;  // the whole window to send, not just what changed
uint32_t Lookup[256];

// Where the picture lies on the window surface: its top-left corner, the
// scale, and the part of the 640x480 frame that fits (all of it but in a
// window smaller than the frame).
struct Placement {
    int left, top, scale;
    int skipX, skipY, width, height;
};

// What a window surface shows: the indices and colours it was drawn from,
// so that a frame converts only the groups of pixels that changed. SDL's
// window surface is one; ours on Wayland is two buffers drawn in turn, each
// a picture behind the other, so each keeps its own.
struct ShownPicture {
    uint8_t indices[DisplayWidth * DisplayHeight];
    uint32_t lookup[256];
    Placement place;
    int width, height;  // the surface's size at its last picture
    bool bordersDue;    // black to paint around the picture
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

// The largest whole scale that fits, centred; only at scale 1 can a window
// smaller than the frame cut it, on every side alike.
Placement Place(int w, int h) {
    Placement p;
    p.scale = std::max(1, std::min(w / DisplayWidth, h / DisplayHeight));
    p.left = (w - DisplayWidth * p.scale) / 2;
    p.top = (h - DisplayHeight * p.scale) / 2;
    p.skipX = std::max(0, -p.left);
    p.skipY = std::max(0, -p.top);
    p.left = std::max(0, p.left);
    p.top = std::max(0, p.top);
    p.width = std::min(DisplayWidth - p.skipX, w);
    p.height = std::min(DisplayHeight - p.skipY, h);
    return p;
}

bool SamePlace(const Placement& a, const Placement& b) {
    return a.left == b.left && a.top == b.top && a.scale == b.scale && a.width == b.width && a.height == b.height;
}

// Black around the picture.
void PaintBorders(SDL_Surface* surface, const Placement& p) {
    int w = p.width * p.scale, h = p.height * p.scale;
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

}  // namespace

// The frame into the window surface. While the colours and the place stay,
// only what changed since the last picture is converted and sent.
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    int which;
    SDL_Surface* surface = WindowPixels(&which);
    if (!surface) return;
    ShownPicture& shown = Shown[which];
    // A new surface size is a new surface: nothing of it drawn yet.
    if (surface->w != shown.width || surface->h != shown.height) shown.bordersDue = true;
    shown.width = surface->w;
    shown.height = surface->h;
    Placement p = Place(surface->w, surface->h);
    FormatLookup(entries, surface->format, Lookup);
    bool whole = shown.bordersDue || !SamePlace(p, shown.place) || std::memcmp(Lookup, shown.lookup, sizeof Lookup) != 0;
    if (shown.bordersDue) {
        PaintBorders(surface, p);
        WholeWindowDue = true;
    }
    shown.bordersDue = false;
    const uint8_t* from = pixels + p.skipY * pitch + p.skipX;
    uint8_t* to = static_cast<uint8_t*>(surface->pixels) + p.top * surface->pitch + p.left * sizeof(uint32_t);
    int first = p.height, end = 0;
    if (whole) {
        ConvertFrame(from, pitch, p.width, p.height, Lookup, reinterpret_cast<uint32_t*>(to), surface->pitch, p.scale);
        CopyRows(pixels, pitch, shown.indices, DisplayWidth, DisplayWidth, DisplayHeight);
        std::memcpy(shown.lookup, Lookup, sizeof Lookup);
        shown.place = p;
        first = 0;
        end = p.height;
    } else {
        // A few rows at a time: find their changed groups and ask for the
        // surface's lines ahead, so that their cache misses overlap.
        constexpr int Band = 8;
        uint64_t changed[Band];
        auto shownRow = [&](int y) { return shown.indices + (p.skipY + y) * DisplayWidth + p.skipX; };
        auto surfaceRow = [&](int y) { return to + size_t(y) * p.scale * surface->pitch; };
        for (int band = 0; band < p.height; band += Band) {
            int rows = std::min(Band, p.height - band);
            for (int i = 0; i < rows; ++i) {
                int y = band + i;
                changed[i] = ChangedGroups(from + y * pitch, shownRow(y), p.width);
                uint8_t* row = surfaceRow(y);
                for (uint64_t left = changed[i]; left != 0; left &= left - 1)
                    __builtin_prefetch(row + size_t(16 * std::countr_zero(left)) * p.scale * sizeof(uint32_t), 1);
                if (changed[i] == 0) continue;
                first = std::min(first, y);
                end = y + 1;
            }
            for (int i = 0; i < rows; ++i) {
                int y = band + i;
                ConvertGroups(changed[i], from + y * pitch, shownRow(y), p.width, Lookup, surfaceRow(y), surface->pitch,
                              p.scale);
            }
        }
    }
    LastChanged = Changed;
    Changed = {p.left, p.top + first * p.scale, p.width * p.scale, std::max(0, end - first) * p.scale};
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
