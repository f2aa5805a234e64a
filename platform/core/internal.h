// Shared state of the platform layer's own files; never included by the program.
#pragma once

#include "platform/core/backend.h"
#include "platform/ddraw.h"
#include "platform/gdi.h"

#include <vector>

namespace platform {

// 8-bit pixels: `height` rows of `pitch` bytes, `width` of them used.
struct PixelRows {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

}  // namespace platform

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
    platform::PixelRows* surface = nullptr;
};

namespace platform {

// runtime.cpp: open(2) of `path`, but a name inside a folder made by
// _mkdtemp is opened in that folder through its descriptor, without
// following a link. A new file (O_CREAT | O_EXCL) in the temporary
// directory is told to the backend.
int OpenFile(const char* path, int posixFlags, unsigned mode);

// seam.cpp: true, with *result set, when a test asked this call to fail now.
bool InjectedFailure(const char* call, HRESULT* result);
void RecordMessageBox(const char* text);
void RecordDebugOutput(const char* text);
void RecordPostedMessage(HWND window, UINT message);
void RecordFlip(const uint8_t* pixels, int pitch, const PALETTEENTRY* shown);
// The player's calls: the name and its numbers, or the file it named.
void RecordPlayerCall(const char* name);
void RecordPlayerCall(const char* name, long long number);
void RecordPlayerCall(const char* name, long long first, long long second);
void RecordPlayerFile(const char* name, const char* path);

// window.cpp
HWND MainWindow();  // null while there is none
LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);  // its window procedure
bool IsFullScreen();

// messages.cpp
bool QueueMessage(UINT message, WPARAM wParam, LPARAM lParam);  // for the window, as from the system
void ForgetWindowMessages(HWND window);  // the window goes: its messages and its activation
void RequestClose();  // from a signal handler: async-signal-safe
bool CloseRequested();

// runtime.cpp: the whole file into `bytes`, never through a link (a reparse
// point on Windows) and never waiting on a FIFO or a device: only a regular
// file of at most `maxBytes`, even one that grows while it is read.
bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes);

// icon.cpp
const IconPicture* IconPictureOf(HICON icon);  // null for a null icon
void ReleaseIcons();  // frees what LoadIconA made

// surface.cpp
void LoseAllSurfaces();
int LiveDisplayObjects();
const PALETTEENTRY* ScreenPalette();  // the entries GDI maps colours to

// gdi.cpp: nearest entry by squared distance, lowest index on ties.
uint8_t NearestEntry(const PALETTEENTRY* palette, uint32_t rgb);
// Parses a device-independent bitmap (info header, colour table, rows);
// pixelOffset < 0 means the rows follow the colour table. Null when malformed.
GdiObject* ParseDib(const uint8_t* data, size_t size, long pixelOffset);

void Shutdown();

}  // namespace platform
