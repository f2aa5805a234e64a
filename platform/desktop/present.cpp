// Presenting on the desktop: the texture presenter where a GPU renders, the
// window surface where rendering would happen on the CPU anyway.
#include "platform/desktop/desktop.h"
#include "platform/desktop/present.h"

namespace platform {

using namespace desktop;

bool backend::OpenPresenter() {
    if (FastMode) return true;
    if (TexturePresenterOpen() || SurfacePresenterOpen()) return true;
    SDL_Window* window = MainSdlWindow();
    if (!window) return false;
    bool software = ServerWithoutDirectRendering(window) || CompositorWithoutGpuBuffers(window);
    if (!software) {
        if (!OpenTexturePresenter(window, false)) return false;
        software = TextureRendersInSoftware();
        if (software) CloseTexturePresenter();
    }
    // Where the window surface's pixels do not serve as they are, SDL's own
    // renderer converts into it; failing that, any renderer will do.
    return !software || OpenSurfacePresenter(window) || OpenTexturePresenter(window, true) ||
           OpenTexturePresenter(window, false);
}

void backend::ClosePresenter() {
    CloseTexturePresenter();
    CloseSurfacePresenter();
}

void backend::Present(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    if (FastMode || (!TexturePresenterOpen() && !SurfacePresenterOpen())) return;
    DrawPicture(pixels, pitch, entries);
    if (SurfacePresenterOpen()) {
        ShowOnWindow();
    } else {
        int refreshes = RefreshesForFrame();
        ShowTexture(refreshes > 0 ? refreshes : 1);
    }
    FinishFrame();
}

bool OpenPresenterForTiming(bool windowSurface) {
    backend::ClosePresenter();
    SDL_Window* window = MainSdlWindow();
    if (!window) return false;
    return windowSurface ? OpenSurfacePresenter(window) : OpenTexturePresenter(window, false);
}

void DrawPicture(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    if (SurfacePresenterOpen()) DrawOnWindow(pixels, pitch, entries);
    else DrawTexture(pixels, pitch, entries);
}

}  // namespace platform
