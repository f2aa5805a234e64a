// Shows the 8-bit front buffer: palette to ARGB through a lookup table, a
// streaming texture, the largest integer scale that fits, centred on black.
// Each frame stays up for a whole number of refreshes, about 60 frames a
// second on any display; without a working vsync the clock sets the pace.
#include <cmath>

#include "platform/internal.h"

namespace platform {
namespace {

SDL_Renderer* Renderer = nullptr;
SDL_Texture* Texture = nullptr;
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

}  // namespace

bool OpenPresenter(SDL_Window* window) {
    if (FastMode) return true;
    if (Renderer) return true;
    if (!window) return false;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    Renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!Renderer) Renderer = SDL_CreateRenderer(window, -1, 0);
    if (!Renderer) return false;
    SDL_RenderSetLogicalSize(Renderer, DisplayWidth, DisplayHeight);
    SDL_RenderSetIntegerScale(Renderer, SDL_TRUE);
    Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DisplayWidth,
                                DisplayHeight);
    if (!Texture) {
        ClosePresenter();
        return false;
    }
    SDL_RendererInfo info;
    VsyncTrusted = SDL_GetRendererInfo(Renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    SDL_DisplayMode mode;
    int hz = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 ? mode.refresh_rate : 0;
    if (hz <= 0) hz = FramesPerSecond;
    RefreshesPerFrame = static_cast<int>(std::lround(double(hz) / FramesPerSecond));
    if (RefreshesPerFrame < 1) RefreshesPerFrame = 1;
    RefreshTicks = SDL_GetPerformanceFrequency() / hz;
    QuickPresents = 0;
    LastPresent = 0;
    NextDeadline = SDL_GetPerformanceCounter();
    return true;
}

void ClosePresenter() {
    if (Texture) SDL_DestroyTexture(Texture);
    if (Renderer) SDL_DestroyRenderer(Renderer);
    Texture = nullptr;
    Renderer = nullptr;
}

void ConvertFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries, uint32_t* out, int outPitch) {
    uint32_t lookup[256];
    for (int i = 0; i < 256; ++i)
        lookup[i] = 0xFF000000u | uint32_t(entries[i].peRed) << 16 | entries[i].peGreen << 8 | entries[i].peBlue;
    for (int y = 0; y < DisplayHeight; ++y) {
        const uint8_t* in = pixels + y * pitch;
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + y * outPitch);
        for (int x = 0; x < DisplayWidth; ++x) row[x] = lookup[in[x]];
    }
}

void PresentFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    if (FastMode || !Renderer) return;
    void* texels;
    int texturePitch;
    if (SDL_LockTexture(Texture, nullptr, &texels, &texturePitch) == 0) {
        ConvertFrame(pixels, pitch, entries, static_cast<uint32_t*>(texels), texturePitch);
        SDL_UnlockTexture(Texture);
    }
    for (int i = 0; i < (VsyncTrusted ? RefreshesPerFrame : 1); ++i) {
        SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
        SDL_RenderClear(Renderer);
        SDL_RenderCopy(Renderer, Texture, nullptr, nullptr);
        SDL_RenderPresent(Renderer);
    }
    Uint64 now = SDL_GetPerformanceCounter();
    if (VsyncTrusted) CheckVsync(now);
    if (!VsyncTrusted) PaceByClock();
    LastPresent = SDL_GetPerformanceCounter();
}

}  // namespace platform
