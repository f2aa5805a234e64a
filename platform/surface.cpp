// 8-bit surfaces on SDL surfaces: keyed and plain fast blits, colour fills,
// locks, device contexts, the flip chain, and lost surfaces.
#include <cstring>

#include "platform/objects.h"
#include "platform/seam.h"

namespace platform {

Surface* Primary = nullptr;

namespace {

// Every surface shares one SDL palette, so that SDL copies indices between
// them unchanged; the screen's colours come from the attached palette.
SDL_Palette* IndexPalette = nullptr;

constexpr int MaxSurfaces = 64;
Surface* LiveSurfaces[MaxSurfaces];
int LiveSurfaceCount = 0;

bool ValidRect(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

RECT WholeOrGiven(const RECT* given, const SDL_Surface* s) { return given ? *given : RECT{0, 0, s->w, s->h}; }

void FillDescription(const Surface& s, DWORD& flags, DWORD& width, DWORD& height, LONG& pitch,
                     DDPIXELFORMAT& format, DWORD& caps) {
    flags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    width = s.plain->w;
    height = s.plain->h;
    pitch = s.plain->pitch;
    format = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_PALETTEINDEXED8, 0, 8, 0, 0, 0, 0};
    caps = s.caps;
}

void Destroy(Surface* s) {
    for (int i = 0; i < LiveSurfaceCount; ++i)
        if (LiveSurfaces[i] == s) LiveSurfaces[i] = LiveSurfaces[--LiveSurfaceCount];
    if (s->backBuffer) Destroy(s->backBuffer);
    if (s->palette) s->palette->Release();
    if (Primary == s) Primary = nullptr;
    SDL_FreeSurface(s->plain);
    SDL_FreeSurface(s->keyed);
    delete s;
}

}  // namespace

Surface* CreatePlainSurface(int width, int height, DWORD caps) {
    if (LiveSurfaceCount == MaxSurfaces) return nullptr;
    if (!IndexPalette) IndexPalette = SDL_AllocPalette(256);
    SDL_Surface* keyed = IndexPalette ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 8, SDL_PIXELFORMAT_INDEX8) : nullptr;
    SDL_Surface* plain = keyed ? SDL_CreateRGBSurfaceWithFormatFrom(keyed->pixels, width, height, 8, keyed->pitch,
                                                                    SDL_PIXELFORMAT_INDEX8)
                               : nullptr;
    if (!plain) {
        SDL_FreeSurface(keyed);
        return nullptr;
    }
    SDL_SetSurfacePalette(keyed, IndexPalette);
    SDL_SetSurfacePalette(plain, IndexPalette);
    std::memset(keyed->pixels, 0, size_t(keyed->pitch) * height);
    auto* s = new Surface;
    s->caps = caps;
    s->keyed = keyed;
    s->plain = plain;
    s->dc.surface = plain;
    LiveSurfaces[LiveSurfaceCount++] = s;
    return s;
}

void LoseAllSurfaces() {
    for (int i = 0; i < LiveSurfaceCount; ++i) {
        Surface* s = LiveSurfaces[i];
        s->lost = true;
        std::memset(s->plain->pixels, 0, size_t(s->plain->pitch) * s->plain->h);
    }
}

ULONG Surface::AddRef() { return ++references; }

ULONG Surface::Release() {
    if (references == 0 || --references > 0) return references;
    // A back buffer lives as long as its primary's flip chain.
    if (!owner) Destroy(this);
    return 0;
}

HRESULT Surface::Blt(RECT* destRect, IDirectDrawSurface4* source, RECT*, DWORD flags, DDBLTFX* fx) {
    HRESULT injected;
    if (!(flags & DDBLT_COLORFILL) || source || !fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("Blt", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (locked) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(destRect, plain);
    if (!ValidRect(r, plain->w, plain->h)) return DDERR_INVALIDRECT;
    SDL_Rect fill{r.left, r.top, r.right - r.left, r.bottom - r.top};
    SDL_FillRect(plain, &fill, fx->dwFillColor & 0xFF);
    return DD_OK;
}

HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface4* source, RECT* sourceRect, DWORD flags) {
    HRESULT injected;
    auto* from = static_cast<Surface*>(source);
    if (!from) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("BltFast", &injected)) return injected;
    if (lost || from->lost) return DDERR_SURFACELOST;
    if (locked || from->locked) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(sourceRect, from->plain);
    if (!ValidRect(r, from->plain->w, from->plain->h)) return DDERR_INVALIDRECT;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (x > DWORD(plain->w - w) || y > DWORD(plain->h - h)) return DDERR_INVALIDRECT;
    SDL_Rect s{r.left, r.top, w, h}, d{int(x), int(y), w, h};
    bool keyedCopy = (flags & DDBLTFAST_SRCCOLORKEY) && from->hasKey;
    SDL_BlitSurface(keyedCopy ? from->keyed : from->plain, &s, plain, &d);
    return DD_OK;
}

HRESULT Surface::Flip(IDirectDrawSurface4*, DWORD) {
    HRESULT injected;
    if (!backBuffer) return DDERR_NOTFLIPPABLE;
    if (InjectedFailure("Flip", &injected)) return injected;
    if (lost || backBuffer->lost) return DDERR_SURFACELOST;
    if (locked || backBuffer->locked) return DDERR_SURFACEBUSY;
    // The pixels change places, not the SDL surfaces: every blit's mapping to
    // its destination stays valid, so no blit has to rebuild (and allocate) one.
    std::swap(keyed->pixels, backBuffer->keyed->pixels);
    plain->pixels = keyed->pixels;
    backBuffer->plain->pixels = backBuffer->keyed->pixels;
    PALETTEENTRY shown[256];
    if (palette) palette->Shown(shown);
    else std::memcpy(shown, ScreenPalette(), sizeof shown);
    PresentFrame(static_cast<const uint8_t*>(plain->pixels), plain->pitch, shown);
    RecordFlip(static_cast<const uint8_t*>(plain->pixels), plain->pitch, shown);
    return DD_OK;
}

HRESULT Surface::GetAttachedSurface(DDSCAPS2* wanted, IDirectDrawSurface4** surface) {
    HRESULT injected;
    if (!wanted || !surface) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("GetAttachedSurface", &injected)) return injected;
    if (!(wanted->dwCaps & DDSCAPS_BACKBUFFER) || !backBuffer) return DDERR_NOTFOUND;
    backBuffer->AddRef();
    *surface = backBuffer;
    return DD_OK;
}

HRESULT Surface::GetDC(HDC* out) {
    HRESULT injected;
    if (!out) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("GetDC", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (dcOut) return DDERR_DCALREADYCREATED;
    if (locked) return DDERR_SURFACEBUSY;
    dcOut = true;
    *out = &dc;
    return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC out) {
    if (out != &dc || !dcOut) return DDERR_INVALIDPARAMS;
    dcOut = false;
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC* desc) {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    return DD_OK;
}

HRESULT Surface::IsLost() { return lost ? DDERR_SURFACELOST : DD_OK; }

HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) {
    HRESULT injected;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("Lock", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (locked || dcOut) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(rect, plain);
    if (!ValidRect(r, plain->w, plain->h)) return DDERR_INVALIDRECT;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = static_cast<uint8_t*>(plain->pixels) + r.top * plain->pitch + r.left;
    locked = true;
    return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
    if (!locked) return DDERR_NOTLOCKED;
    locked = false;
    return DD_OK;
}

HRESULT Surface::Restore() {
    HRESULT injected;
    if (InjectedFailure("Restore", &injected)) return injected;
    lost = false;
    if (backBuffer) backBuffer->lost = false;
    return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
    hasKey = key != nullptr;
    SDL_SetColorKey(keyed, hasKey ? SDL_TRUE : SDL_FALSE, key ? key->dwColorSpaceLowValue & 0xFF : 0);
    return DD_OK;
}

HRESULT Surface::SetPalette(IDirectDrawPalette* newPalette) {
    if (newPalette) newPalette->AddRef();
    if (palette) palette->Release();
    palette = static_cast<Palette*>(newPalette);
    return DD_OK;
}

int LiveSurfaceObjects() { return LiveSurfaceCount; }

void ReleaseSharedPalette() {
    if (IndexPalette && LiveSurfaceCount == 0) {
        SDL_FreePalette(IndexPalette);
        IndexPalette = nullptr;
    }
}

}  // namespace platform

SeamPixels SeamSurfacePixels(IDirectDrawSurface4* surface) {
    auto* s = static_cast<platform::Surface*>(surface);
    if (!s) return {nullptr, 0, 0, 0};
    return {static_cast<const uint8_t*>(s->plain->pixels), s->plain->w, s->plain->h, s->plain->pitch};
}
