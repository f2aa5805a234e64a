// Shows the 8-bit front buffer at the largest integer scale that fits, centred
// on black, nearest neighbour, one of two ways:
// - where a GPU renders: the palette to ARGB through a lookup table into a
//   streaming texture, drawn and presented by the renderer with vsync;
// - where rendering would happen on the CPU anyway (an X server without
//   direct rendering, or SDL's software renderer): straight into the window
//   surface in the window's own pixel format, converting and sending only
//   what changed since the last frame.
// Each frame stays up for a whole number of refreshes, about 60 frames a
// second on any display; without a working vsync the clock sets the pace.
#include <SDL_syswm.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/internal.h"
#include "platform/present.h"
#include "platform/seam.h"

namespace platform {
namespace {

SDL_Window* ShownWindow = nullptr;
SDL_Renderer* Renderer = nullptr;
SDL_Texture* Texture = nullptr;
bool OnWindowSurface = false;
bool BordersDue = true;      // the window surface to paint black around the picture
bool WholeWindowDue = true;  // the whole window to send, not just what changed
uint32_t Lookup[256];

// Where the picture lies on the window surface: its top-left corner, the
// scale, and the part of the 640x480 frame that fits (all of it but in a
// window smaller than the frame).
struct Placement {
    int left, top, scale;
    int skipX, skipY, width, height;
};

// What the window surface shows: the indices and colours it was drawn from,
// so that a frame converts only the groups of pixels that changed.
uint8_t ShownIndices[DisplayWidth * DisplayHeight];
uint32_t ShownLookup[256];
Placement Shown;
SDL_Rect Changed;  // the band of the window surface the last picture changed
int RefreshesPerFrame = 1;
Uint64 RefreshTicks = 0;  // one refresh in performance-counter ticks
bool VsyncTrusted = false;
int QuickPresents = 0;
Uint64 LastPresent = 0;
Uint64 NextDeadline = 0;

constexpr int FramesPerSecond = 60;

void PaceByClock() {
    Uint64 frequency = SDL_GetPerformanceFrequency(), frame = frequency / FramesPerSecond;
    Uint64 now = SDL_GetPerformanceCounter();
    NextDeadline = NextDeadline + frame < now ? now + frame : NextDeadline + frame;
    if (NextDeadline > now) SDL_Delay(static_cast<Uint32>((NextDeadline - now) * 1000 / frequency));
}

// A present that returns much sooner than its refreshes should take means
// the renderer does not wait for the display; after a few, trust the clock.
void CheckVsync(Uint64 now) {
    if (LastPresent && now - LastPresent < RefreshesPerFrame * RefreshTicks / 2) {
        if (++QuickPresents >= 8) VsyncTrusted = false;
    } else {
        QuickPresents = 0;
    }
}

// One row of indices through the lookup at scale 1. Sixteen equal indices
// (most of the picture is black) are one colour stored at once; other groups
// are looked up pixel by pixel.
void ConvertRowOnce(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16, in += 16, out += 16) {
        __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i sameAsNext = _mm_cmpeq_epi8(group, _mm_srli_si128(group, 1));
        if ((_mm_movemask_epi8(sameAsNext) & 0x7FFF) == 0x7FFF) {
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

// The same with every pixel `scale` times across.
void ConvertRow(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out, int scale) {
    if (scale == 1) return ConvertRowOnce(in, width, lookup, out);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16, in += 16) {
        __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i sameAsNext = _mm_cmpeq_epi8(group, _mm_srli_si128(group, 1));
        if ((_mm_movemask_epi8(sameAsNext) & 0x7FFF) == 0x7FFF) {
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

// The palette in a 32-bit format with 8 bits per colour channel.
void FormatLookup(const PALETTEENTRY* entries, const SDL_PixelFormat* format, uint32_t lookup[256]) {
    for (int i = 0; i < 256; ++i)
        lookup[i] = uint32_t(entries[i].peRed) << format->Rshift | uint32_t(entries[i].peGreen) << format->Gshift |
                    uint32_t(entries[i].peBlue) << format->Bshift | format->Amask;
}

// An X server without direct rendering (Xvfb, a remote display) leaves OpenGL
// to a software rasteriser. Asking the server is cheap; making a GL context to
// find out would cost hundreds of milliseconds and tens of megabytes.
bool ServerWithoutDirectRendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    void* library = SDL_LoadObject("libX11.so.6");
    using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
    auto query = reinterpret_cast<QueryExtension>(library ? SDL_LoadFunction(library, "XQueryExtension") : nullptr);
    bool direct = query == nullptr;  // when in doubt, the renderer decides
    int opcode, event, error;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"})
        if (query && query(info.info.x11.display, extension, &opcode, &event, &error)) direct = true;
    if (library) SDL_UnloadObject(library);
    return !direct;
}

// A renderer that draws on the CPU: SDL's own, or OpenGL on a software rasteriser.
bool RendersInSoftware(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
    if (!name) return false;
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (std::strstr(reinterpret_cast<const char*>(name), software)) return true;
    return false;
}

bool OpenRenderer(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    Renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!Renderer) Renderer = SDL_CreateRenderer(window, -1, 0);
    if (!Renderer) return false;
    SDL_RenderSetLogicalSize(Renderer, DisplayWidth, DisplayHeight);
    SDL_RenderSetIntegerScale(Renderer, SDL_TRUE);
    SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
    Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DisplayWidth,
                                DisplayHeight);
    if (!Texture) {
        SDL_DestroyRenderer(Renderer);
        Renderer = nullptr;
        return false;
    }
    SDL_RendererInfo info;
    VsyncTrusted = SDL_GetRendererInfo(Renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    return true;
}

void CloseRenderer() {
    if (Texture) SDL_DestroyTexture(Texture);
    if (Renderer) SDL_DestroyRenderer(Renderer);
    Texture = nullptr;
    Renderer = nullptr;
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

// The window surface serves when it has 32-bit pixels with 8-bit channels.
bool OpenWindowSurface(SDL_Window* window) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // SDL's own surface, not a texture behind it
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    const SDL_PixelFormat* f = surface ? surface->format : nullptr;
    if (!f || f->BytesPerPixel != 4 || f->Rloss || f->Gloss || f->Bloss) return false;
    SDL_AddEventWatch(WatchWindow, nullptr);
    OnWindowSurface = true;
    BordersDue = WholeWindowDue = true;
    VsyncTrusted = false;
    return true;
}

void CloseWindowSurface() {
    if (OnWindowSurface) SDL_DelEventWatch(WatchWindow, nullptr);
    OnWindowSurface = false;
}

void StartPacing(SDL_Window* window) {
    SDL_DisplayMode mode;
    int hz = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 ? mode.refresh_rate : 0;
    if (hz <= 0) hz = FramesPerSecond;
    RefreshesPerFrame = static_cast<int>(std::lround(double(hz) / FramesPerSecond));
    if (RefreshesPerFrame < 1) RefreshesPerFrame = 1;
    RefreshTicks = SDL_GetPerformanceFrequency() / hz;
    QuickPresents = 0;
    LastPresent = 0;
    NextDeadline = SDL_GetPerformanceCounter();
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

// The frame into the window surface. While the colours and the place stay,
// only what changed since the last picture is converted and sent.
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    SDL_Surface* surface = SDL_GetWindowSurface(ShownWindow);
    if (!surface) return;
    Placement p = Place(surface->w, surface->h);
    FormatLookup(entries, surface->format, Lookup);
    bool whole = BordersDue || !SamePlace(p, Shown) || std::memcmp(Lookup, ShownLookup, sizeof Lookup) != 0;
    if (BordersDue) PaintBorders(surface, p);
    BordersDue = false;
    const uint8_t* from = pixels + p.skipY * pitch + p.skipX;
    uint8_t* to = static_cast<uint8_t*>(surface->pixels) + p.top * surface->pitch + p.left * sizeof(uint32_t);
    int first = p.height, end = 0;
    if (whole) {
        ConvertFrame(from, pitch, p.width, p.height, Lookup, reinterpret_cast<uint32_t*>(to), surface->pitch, p.scale);
        for (int y = 0; y < DisplayHeight; ++y)
            std::memcpy(ShownIndices + y * DisplayWidth, pixels + y * pitch, DisplayWidth);
        std::memcpy(ShownLookup, Lookup, sizeof Lookup);
        Shown = p;
        first = 0;
        end = p.height;
    } else {
        // A few rows at a time: find their changed groups and ask for the
        // surface's lines ahead, so that their cache misses overlap.
        constexpr int Band = 8;
        uint64_t changed[Band];
        for (int band = 0; band < p.height; band += Band) {
            int rows = std::min(Band, p.height - band);
            for (int i = 0; i < rows; ++i) {
                int y = band + i;
                const uint8_t* shown = ShownIndices + (p.skipY + y) * DisplayWidth + p.skipX;
                changed[i] = ChangedGroups(from + y * pitch, shown, p.width);
                uint8_t* row = to + size_t(y) * p.scale * surface->pitch;
                for (uint64_t left = changed[i]; left != 0; left &= left - 1)
                    __builtin_prefetch(row + size_t(16 * std::countr_zero(left)) * p.scale * sizeof(uint32_t), 1);
                if (changed[i] == 0) continue;
                first = std::min(first, y);
                end = y + 1;
            }
            for (int i = 0; i < rows; ++i) {
                int y = band + i;
                ConvertGroups(changed[i], from + y * pitch, ShownIndices + (p.skipY + y) * DisplayWidth + p.skipX,
                              p.width, Lookup, to + size_t(y) * p.scale * surface->pitch, surface->pitch, p.scale);
            }
        }
    }
    Changed = {p.left, p.top + first * p.scale, p.width * p.scale, std::max(0, end - first) * p.scale};
}

void ShowOnWindow() {
    if (WholeWindowDue) SDL_UpdateWindowSurface(ShownWindow);
    else if (Changed.h > 0) SDL_UpdateWindowSurfaceRects(ShownWindow, &Changed, 1);
    WholeWindowDue = false;
}

}  // namespace

void ArgbLookup(const PALETTEENTRY* entries, uint32_t lookup[256]) {
    for (int i = 0; i < 256; ++i)
        lookup[i] = 0xFF000000u | uint32_t(entries[i].peRed) << 16 | entries[i].peGreen << 8 | entries[i].peBlue;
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

bool OpenPresenter(SDL_Window* window) {
    if (FastMode) return true;
    if (Renderer || OnWindowSurface) return true;
    if (!window) return false;
    ShownWindow = window;
    bool software = ServerWithoutDirectRendering(window);
    if (!software) {
        if (!OpenRenderer(window)) return false;
        software = RendersInSoftware(Renderer);
        if (software) CloseRenderer();
    }
    // Where the window surface does not serve, any renderer will do.
    if (software && !OpenWindowSurface(window) && !OpenRenderer(window)) return false;
    StartPacing(window);
    return true;
}

bool OpenPresenterForTiming(bool windowSurface) {
    ClosePresenter();
    ShownWindow = MainSdlWindow();
    if (!ShownWindow) return false;
    return windowSurface ? OpenWindowSurface(ShownWindow) : OpenRenderer(ShownWindow);
}

void ClosePresenter() {
    CloseRenderer();
    CloseWindowSurface();
}

void DrawPicture(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    if (OnWindowSurface) return DrawOnWindow(pixels, pitch, entries);
    void* texels;
    int texturePitch;
    if (Texture && SDL_LockTexture(Texture, nullptr, &texels, &texturePitch) == 0) {
        ArgbLookup(entries, Lookup);
        uint32_t* out = static_cast<uint32_t*>(texels);
        ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, out, texturePitch, 1);
        SDL_UnlockTexture(Texture);
    }
}

void PresentFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    if (FastMode || (!Renderer && !OnWindowSurface)) return;
    DrawPicture(pixels, pitch, entries);
    if (OnWindowSurface) {
        ShowOnWindow();
    } else {
        for (int i = 0; i < (VsyncTrusted ? RefreshesPerFrame : 1); ++i) {
            SDL_RenderClear(Renderer);
            SDL_RenderCopy(Renderer, Texture, nullptr, nullptr);
            SDL_RenderPresent(Renderer);
        }
    }
    Uint64 now = SDL_GetPerformanceCounter();
    if (VsyncTrusted) CheckVsync(now);
    if (!VsyncTrusted) PaceByClock();
    LastPresent = SDL_GetPerformanceCounter();
}

}  // namespace platform

SeamWindowPicture SeamWindowSurface() {
    SDL_Window* window = platform::MainSdlWindow();
    SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!s) return {nullptr, 0, 0, 0, 0, 0, 0};
    return {static_cast<uint8_t*>(s->pixels), s->w, s->h, s->pitch,
            s->format->Rshift, s->format->Gshift, s->format->Bshift};
}
