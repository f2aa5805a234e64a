// Shows the 8-bit front buffer at the largest integer scale that fits, centred
// on black, nearest neighbour, one of two ways:
// - where a GPU renders: the palette to ARGB through a lookup table into a
//   streaming texture, drawn and presented by the renderer with vsync;
// - where rendering would happen on the CPU anyway (an X server without
//   direct rendering, or SDL's software renderer): straight into the window
//   surface in the window's own pixel format, sending only the picture.
// Each frame stays up for a whole number of refreshes, about 60 frames a
// second on any display; without a working vsync the clock sets the pace.
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/internal.h"
#include "platform/present.h"

namespace platform {
namespace {

SDL_Window* ShownWindow = nullptr;
SDL_Renderer* Renderer = nullptr;
SDL_Texture* Texture = nullptr;
bool OnWindowSurface = false;
bool WholeWindowDue = true;  // borders to paint black and the whole window to send
SDL_Rect PictureRect;        // where the last picture went on the window surface
uint32_t Lookup[256];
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

// One row of indices through the lookup, each pixel `scale` times. Sixteen
// equal indices in a row (most of the picture is black) become one colour
// stored at once; other groups are looked up pixel by pixel.
void ConvertRow(const uint8_t* in, int width, const uint32_t* lookup, uint32_t* out, int scale) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16, in += 16) {
        __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i first = _mm_set1_epi8(static_cast<char>(in[0]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(group, first)) == 0xFFFF) {
            __m128i colour = _mm_set1_epi32(static_cast<int>(lookup[in[0]]));
            for (int i = 0; i < 4 * scale; ++i, out += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), colour);
        } else if (scale == 1) {
            for (int i = 0; i < 16; i += 4, out += 4) {
                __m128i four = _mm_setr_epi32(static_cast<int>(lookup[in[i]]), static_cast<int>(lookup[in[i + 1]]),
                                              static_cast<int>(lookup[in[i + 2]]), static_cast<int>(lookup[in[i + 3]]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
            }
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

// Exposed, resized or shown again: the borders and the whole window are due.
int WatchWindow(void*, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT) return 0;
    Uint8 what = event->window.event;
    if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SIZE_CHANGED || what == SDL_WINDOWEVENT_SHOWN ||
        what == SDL_WINDOWEVENT_RESTORED)
        WholeWindowDue = true;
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
    WholeWindowDue = true;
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

// The frame into the window surface, centred; only at scale 1 can a window
// smaller than the picture cut it, on every side alike.
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    SDL_Surface* surface = SDL_GetWindowSurface(ShownWindow);
    if (!surface) return;
    if (WholeWindowDue) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    FormatLookup(entries, surface->format, Lookup);
    int scale = std::max(1, std::min(surface->w / DisplayWidth, surface->h / DisplayHeight));
    int left = (surface->w - DisplayWidth * scale) / 2, top = (surface->h - DisplayHeight * scale) / 2;
    int skipX = std::max(0, -left), skipY = std::max(0, -top);
    left = std::max(0, left);
    top = std::max(0, top);
    int width = std::min(DisplayWidth - skipX, surface->w), height = std::min(DisplayHeight - skipY, surface->h);
    uint8_t* at = static_cast<uint8_t*>(surface->pixels) + top * surface->pitch + left * 4;
    ConvertFrame(pixels + skipY * pitch + skipX, pitch, width, height, Lookup, reinterpret_cast<uint32_t*>(at),
                 surface->pitch, scale);
    PictureRect = {left, top, width * scale, height * scale};
}

void ShowOnWindow() {
    if (WholeWindowDue) SDL_UpdateWindowSurface(ShownWindow);
    else SDL_UpdateWindowSurfaceRects(ShownWindow, &PictureRect, 1);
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
        ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, static_cast<uint32_t*>(texels), texturePitch, 1);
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
