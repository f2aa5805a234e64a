// The display: the DirectDraw objects, the drawing primitives with their
// lost-surface recovery, and the loaders that turn bitmaps into surfaces
// and the logo's colour table into the display palette.
#pragma once

#include "platform/ddraw.h"
#include "platform/gdi.h"

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

extern IDirectDraw* BaseDirectDraw;
extern IDirectDraw4* DirectDrawObject;
extern IDirectDrawSurface4* PrimarySurface;
extern IDirectDrawSurface4* BackBuffer;
extern IDirectDrawSurface4* WriterSurface;
extern IDirectDrawSurface* LogoSurface;
extern IDirectDrawSurface* CreditSurface;
extern IDirectDrawSurface* FontSurface;
extern IDirectDrawPalette* DisplayPalette;

// Receives each Lock of the BackBuffer; the stars and the fire write through it.
extern DDSURFACEDESC2 LockDesc;

// display.cpp
HRESULT OpenDisplay(HWND window, const char** failureText);
void SetColorKeys();
void InitLockDesc(DDSURFACEDESC2* desc);
// A colour fill of the rectangle (null: the whole BackBuffer); other errors are dropped.
void FillBackBuffer(RECT* rect, DWORD colour);
void ClearBackBuffer();
HRESULT BltFastToBack(DWORD x, DWORD y, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags);
HRESULT FlipPages();
HRESULT RestoreSurfaces();

// The locked BackBuffer is 480 rows of exactly 640 bytes; no clipping.
inline void PutPixel(int x, int y, int colour) {
    static_cast<uint8_t*>(LockDesc.lpSurface)[ScreenWidth * y + x] = static_cast<uint8_t>(colour);
}

// bitmap.cpp
extern PALETTEENTRY PaletteTable[256];
IDirectDrawSurface* DDCreateBitmapSurface(IDirectDraw* directDraw, LPCSTR name, int width, int height);
HRESULT DDRefreshBitmap(IDirectDrawSurface* surface, LPCSTR name);
HRESULT DDCopyBitmap(IDirectDrawSurface* surface, HBITMAP bitmap, int x, int y, int width, int height);
IDirectDrawPalette* DDBuildPalette(IDirectDraw* directDraw, LPCSTR name);
void MakeDisplayPalette();
