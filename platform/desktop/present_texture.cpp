// The texture presenter, where a GPU renders: the palette to ARGB through a
// lookup table into a streaming texture, drawn by the renderer where the
// picture placement rule puts it, centred on black, and presented with vsync.
// At a whole scale the texture is drawn with nearest neighbour; the sharp
// method draws it with nearest neighbour into a render target at the next
// whole factor, which is then filtered linearly down to the picture's area.
#include <cstring>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "platform/core/pixels.h"
#include "platform/core/scaling.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/present.h"

namespace platform {
namespace desktop {
namespace {

SDL_Renderer* Renderer = nullptr;
SDL_Texture* Texture = nullptr;
SDL_Texture* Scaled = nullptr;  // the sharp method's picture at its whole factor
int ScaledFactor = 0;
uint32_t Lookup[256];

// What the renderer draws into the picture's area: the frame itself (at a
// whole scale nearest neighbour, below 1x linear), or the frame scaled up by
// the sharp method's factor, drawn linearly. Where render targets fail, the
// frame with nearest neighbour.
#if defined(__SANITIZE_ADDRESS__)
// Mesa's GL driver is unloaded at SDL_Quit with state of its own still
// allocated, which the leak check at exit would then find unreachable. Kept
// loaded to the exit, that state stays reachable from the driver's globals,
// while a block of ours that is lost still shows.
void KeepGlDriverLoaded() {
    char driver[4096] = "";
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            size_t length = std::strlen(info->dlpi_name);
            if (length > 7 && length < 4096 && std::strcmp(info->dlpi_name + length - 7, "_dri.so") == 0)
                std::memcpy(found, info->dlpi_name, length + 1);
            return 0;
        },
        driver);
    if (driver[0]) dlopen(driver, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void KeepGlDriverLoaded() {}
#endif

SDL_Texture* ShownTexture(const PicturePlace& p) {
    bool sharp = p.method == ScaleMethod::Sharp;
    SDL_SetTextureScaleMode(Texture, sharp && p.factor == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (!sharp || p.factor == 1) return Texture;
    if (ScaledFactor != p.factor) {
        if (Scaled) SDL_DestroyTexture(Scaled);
        Scaled = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                   DisplayWidth * p.factor, DisplayHeight * p.factor);
        if (Scaled) SDL_SetTextureScaleMode(Scaled, SDL_ScaleModeLinear);
        ScaledFactor = p.factor;
    }
    if (!Scaled || SDL_SetRenderTarget(Renderer, Scaled) != 0) return Texture;
    SDL_RenderCopy(Renderer, Texture, nullptr, nullptr);
    SDL_SetRenderTarget(Renderer, nullptr);
    return Scaled;
}

}  // namespace

// On the CPU, SDL's own renderer draws into the window surface: where a GPU
// driver would rasterise in software anyway, none is loaded.
bool OpenTexturePresenter(SDL_Window* window, bool onCpu) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (onCpu) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // a window surface not behind a GPU texture
    Uint32 renderer = onCpu ? SDL_RENDERER_SOFTWARE : 0;
    Renderer = SDL_CreateRenderer(window, -1, renderer | SDL_RENDERER_PRESENTVSYNC);
    if (!Renderer) Renderer = SDL_CreateRenderer(window, -1, renderer);
    if (!Renderer) return false;
    KeepGlDriverLoaded();
    SDL_SetRenderDrawColor(Renderer, 0, 0, 0, 255);
    Texture = SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, DisplayWidth,
                                DisplayHeight);
    if (!Texture) {
        SDL_DestroyRenderer(Renderer);
        Renderer = nullptr;
        return false;
    }
    SDL_RendererInfo info;
    StartPacing(window, SDL_GetRendererInfo(Renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC));
    return true;
}

// A renderer that draws on the CPU: SDL's own, or OpenGL on a software rasteriser.
bool TextureRendersInSoftware() {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(Renderer, &info) != 0) return false;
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

void CloseTexturePresenter() {
    if (Scaled) SDL_DestroyTexture(Scaled);
    if (Texture) SDL_DestroyTexture(Texture);
    if (Renderer) SDL_DestroyRenderer(Renderer);
    Texture = nullptr;
    Scaled = nullptr;
    ScaledFactor = 0;
    Renderer = nullptr;
}

bool TexturePresenterOpen() { return Renderer != nullptr; }

void DrawTexture(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    void* texels;
    int texturePitch;
    if (Texture && SDL_LockTexture(Texture, nullptr, &texels, &texturePitch) == 0) {
        ArgbLookup(entries, Lookup);
        uint32_t* out = static_cast<uint32_t*>(texels);
        ConvertFrame(pixels, pitch, DisplayWidth, DisplayHeight, Lookup, out, texturePitch, 1);
        SDL_UnlockTexture(Texture);
    }
}

void ShowTexture(int refreshes) {
    int width, height;
    if (SDL_GetRendererOutputSize(Renderer, &width, &height) != 0) return;
    PicturePlace p = PlacePicture(width, height);
    SDL_Rect area = {p.left, p.top, p.width, p.height};
    SDL_Texture* shown = ShownTexture(p);
    for (int i = 0; i < refreshes; ++i) {
        SDL_RenderClear(Renderer);
        SDL_RenderCopy(Renderer, shown, nullptr, &area);
        SDL_RenderPresent(Renderer);
        NotePresented();
    }
}

}  // namespace desktop

void ArgbLookup(const PALETTEENTRY* entries, uint32_t lookup[256]) {
    ColourLookup(entries, 16, 8, 0, 0xFF000000u, lookup);
}

}  // namespace platform
