// The layer's DirectDraw objects, shared by ddraw.cpp, surface.cpp and palette.cpp.
#pragma once

#include "platform/core/internal.h"

namespace platform {

struct Palette final : IDirectDrawPalette {
    ULONG references = 1;
    DWORD caps = 0;
    PALETTEENTRY entries[256] = {};

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, PALETTEENTRY* out) override;
    HRESULT SetEntries(DWORD flags, DWORD start, DWORD count, const PALETTEENTRY* in) override;
    // The colours as they show: without DDPCAPS_ALLOW256, 0 is black and 255 white.
    void Shown(PALETTEENTRY out[256]) const;
};

struct Surface final : IDirectDrawSurface4 {
    ULONG references = 1;
    DWORD caps = 0;
    PixelRows plain;  // the 8-bit pixels
    bool hasKey = false;
    uint8_t key = 0;  // the source colour key's index, while hasKey
    bool lost = false;
    bool locked = false;
    bool dcOut = false;
    GdiObject dc{GdiObject::SurfaceDC};
    Surface* backBuffer = nullptr;  // the primary's flip chain
    Surface* owner = nullptr;       // a back buffer's primary
    Palette* palette = nullptr;
    // The attached palette's colours as they were when it was attached: GDI
    // maps bitmaps to these, so a bitmap reloaded during a palette fade gets
    // the same indices as at start-up.
    PALETTEENTRY attachedColours[256] = {};

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Blt(RECT* destRect, IDirectDrawSurface4* source, RECT* sourceRect, DWORD flags, DDBLTFX* fx) override;
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface4* source, RECT* sourceRect, DWORD flags) override;
    HRESULT Flip(IDirectDrawSurface4* target, DWORD flags) override;
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** surface) override;
    HRESULT GetDC(HDC* dc) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override;
    HRESULT IsLost() override;
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) override;
    HRESULT Unlock(RECT* rect) override;
    HRESULT Restore() override;
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT SetPalette(IDirectDrawPalette* palette) override;
};

// surface.cpp: a new 8-bit surface, or null.
Surface* CreatePlainSurface(int width, int height, DWORD caps);
int LiveSurfaceObjects();
// The primary surface while it exists: its palette is the screen's.
extern Surface* Primary;
// palette.cpp: counts palettes alive.
extern int LivePalettes;

}  // namespace platform
