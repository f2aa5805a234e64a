// The display objects, the exclusive 640x480x8 mode with its flip chain, and
// the drawing primitives, each of which waits out a busy blitter and
// recovers lost surfaces the same way.
#include "display/display.h"

// Opens the full-screen mode and draws each frame into the back buffer, which a flip then shows.
// OpenDisplay must succeed before the other drawing calls, and the logo, credit and font surfaces
// must exist before SetColorKeys or RestoreSurfaces uses them. The drawing calls retry while the
// blitter is busy; after a loss they restore the surfaces but do not repeat the lost operation.
IDirectDraw* BaseDirectDraw;
IDirectDraw4* DirectDrawObject;
IDirectDrawSurface4* PrimarySurface;
IDirectDrawSurface4* BackBuffer;
IDirectDrawSurface4* WriterSurface;
IDirectDrawSurface* LogoSurface;
IDirectDrawSurface* CreditSurface;
IDirectDrawSurface* FontSurface;
IDirectDrawPalette* DisplayPalette;
DDSURFACEDESC2 LockDesc;

// Stops at the first failure, storing its text and returning its code; on success the text is left
// untouched. Exclusive access comes first because the mode change and the flip chain depend on it.
HRESULT OpenDisplay(HWND window, const char** failureText) {
    HRESULT result = DirectDrawCreate(nullptr, &BaseDirectDraw, nullptr);
    if (result != DD_OK) return *failureText = "DirectDrawCreate FAILED", result;
    result = BaseDirectDraw->QueryInterface(IID_IDirectDraw4, reinterpret_cast<LPVOID*>(&DirectDrawObject));
    if (result != DD_OK) return *failureText = "QueryInterface FAILED", result;
    result = DirectDrawObject->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    if (result != DD_OK) return *failureText = "SetCooperativeLevel FAILED", result;
    result = DirectDrawObject->SetDisplayMode(ScreenWidth, ScreenHeight, 8, 0, 0);
    if (result != DD_OK) return *failureText = "SetDisplayMode FAILED", result;

    DDSURFACEDESC2 primary = {};
    primary.dwSize = sizeof(primary);
    primary.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    primary.dwBackBufferCount = 1;
    result = DirectDrawObject->CreateSurface(&primary, &PrimarySurface, nullptr);
    if (result != DD_OK) return *failureText = "CreateSurface FAILED", result;

    // The back buffer was created along with the primary as one complex surface, so it is fetched
    // here, not created.
    DDSCAPS2 backCaps = {};
    backCaps.dwCaps = DDSCAPS_BACKBUFFER;
    result = PrimarySurface->GetAttachedSurface(&backCaps, &BackBuffer);
    if (result != DD_OK) return *failureText = "GetAttachedSurface FAILED", result;

    DDSURFACEDESC2 writer = {};
    writer.dwSize = sizeof(writer);
    writer.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    writer.dwWidth = 400;
    writer.dwHeight = 300;
    result = DirectDrawObject->CreateSurface(&writer, &WriterSurface, nullptr);
    if (result != DD_OK) return *failureText = "Writer Surface FAILED", result;
    return DD_OK;
}

// Each key is a range of a single palette index. The logo's transparent index is 1, so its pixels
// of index 0 are drawn, while in the other three layers index 0 is skipped.
void SetColorKeys() {
    DDCOLORKEY black = {0, 0};
    DDCOLORKEY logoKey = {1, 1};
    CreditSurface->SetColorKey(DDCKEY_SRCBLT, &black);
    FontSurface->SetColorKey(DDCKEY_SRCBLT, &black);
    WriterSurface->SetColorKey(DDCKEY_SRCBLT, &black);
    LogoSurface->SetColorKey(DDCKEY_SRCBLT, &logoKey);
}

void InitLockDesc(DDSURFACEDESC2* desc) {
    *desc = {};
    // DirectDraw checks the size fields before it fills a description, so they must be set again
    // after the clearing.
    desc->dwSize = sizeof(*desc);
    desc->ddpfPixelFormat.dwSize = sizeof(desc->ddpfPixelFormat);
}

void FillBackBuffer(RECT* rect, DWORD colour) {
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = colour;
    for (;;) {
        HRESULT result = BackBuffer->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        if (result == DDERR_WASSTILLDRAWING) continue;
        if (result == DDERR_SURFACELOST) RestoreSurfaces();
        return;
    }
}

void ClearBackBuffer() { FillBackBuffer(nullptr, 0); }

// DD_OK can also mean that lost surfaces were restored and nothing was drawn; the picture is then
// complete only from a later frame.
HRESULT BltFastToBack(DWORD x, DWORD y, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags) {
    for (;;) {
        HRESULT result = BackBuffer->BltFast(x, y, source, sourceRect, flags);
        if (result == DDERR_WASSTILLDRAWING) continue;
        if (result == DDERR_SURFACELOST) return RestoreSurfaces();
        return result;
    }
}

// The flip exchanges the memory behind the two surfaces, so BackBuffer afterwards holds an older
// frame and must be redrawn.
HRESULT FlipPages() {
    for (;;) {
        HRESULT result = PrimarySurface->Flip(nullptr, 0);
        if (result == DDERR_WASSTILLDRAWING) continue;
        if (result == DDERR_SURFACELOST) return RestoreSurfaces();
        return result;
    }
}

// The primary goes first and brings its back buffer with it; if it cannot be restored, the others
// are left alone. Restoring returns memory but not pixels, so the three bitmap surfaces are loaded
// again. Past the primary, the result reports the font surface only.
HRESULT RestoreSurfaces() {
    HRESULT result = PrimarySurface->Restore();
    if (result != DD_OK) return result;
    if (LogoSurface->Restore() == DD_OK) DDRefreshBitmap(LogoSurface, "LOGO");
    if (CreditSurface->Restore() == DD_OK) DDRefreshBitmap(CreditSurface, "QUILDA");
    result = FontSurface->Restore();
    if (result == DD_OK) DDRefreshBitmap(FontSurface, "FONT");
    WriterSurface->Restore();
    return result;
}
