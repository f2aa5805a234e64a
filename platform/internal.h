// Shared state of the platform layer's own files; never included by the program.
#pragma once

#include <SDL.h>

#include "platform/ddraw.h"
#include "platform/gdi.h"

// GDI objects: bitmaps loaded from resources or files, and device contexts.
struct GdiObject {
    enum Kind { StockObject, Bitmap, MemoryDC, SurfaceDC } kind;
    // Bitmap: top-down pixels, either palette indices (bits <= 8, with a colour
    // table) or 0x00RRGGBB words.
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int colourCount = 0;
    uint32_t colours[256] = {};
    uint8_t* indices = nullptr;
    uint32_t* rgb = nullptr;
    // MemoryDC: the selected bitmap. SurfaceDC: the surface's pixels.
    GdiObject* selected = nullptr;
    SDL_Surface* surface = nullptr;
};

namespace platform {

// The one display mode: 640x480, 8 bits per pixel.
constexpr int DisplayWidth = 640;
constexpr int DisplayHeight = 480;

// seam.cpp: true, with *result set, when a test asked this call to fail now.
bool InjectedFailure(const char* call, HRESULT* result);
extern bool FastMode;
void RecordMessageBox(const char* text);
void RecordDebugOutput(const char* text);
void RecordPostedMessage(HWND window, UINT message);
void RecordFlip(const uint8_t* pixels, int pitch, const PALETTEENTRY* shown);

// window.cpp
SDL_Window* MainSdlWindow();
const char* MainWindowTitle();  // the title the window was made with, for messages
bool IsFullScreen();
void RequestClose();  // from a signal handler: async-signal-safe
void ReleaseIcons();  // frees what LoadIconA made

// x11.cpp: under X11, notices the window destroyed by someone else and keeps
// the X errors about it from ending the process; the two last calls go
// around SDL_DestroyWindow.
void WatchX11Window(SDL_Window* window);
bool WatchedWindowDestroyed(const SDL_Event& event);
void PrepareX11WindowEnd();
void FinishX11WindowEnd();

// surface.cpp
void LoseAllSurfaces();
int LiveDisplayObjects();
const PALETTEENTRY* ScreenPalette();  // the entries GDI maps colours to

// present.cpp
bool OpenPresenter(SDL_Window* window);
void ClosePresenter();
void PresentFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries);

// gdi.cpp: nearest entry by squared distance, lowest index on ties.
uint8_t NearestEntry(const PALETTEENTRY* palette, uint32_t rgb);
// Parses a device-independent bitmap (info header, colour table, rows);
// pixelOffset < 0 means the rows follow the colour table. Null when malformed.
GdiObject* ParseDib(const uint8_t* data, size_t size, long pixelOffset);

// Set by the player while it plays on a device: told when an audio device goes away.
extern void (*AudioDeviceRemoved)(uint32_t device);

void Shutdown();

}  // namespace platform
