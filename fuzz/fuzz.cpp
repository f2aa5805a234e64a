// The fuzz targets' shared pieces: see fuzz.h.
#include "fuzz/fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Stays -1 until the first input. After that the descriptor is left open, because the path in
// MemoryPath names it through /proc/self/fd and would stop working once it closed.
int MemoryFile = -1;
char MemoryPath[64];

}  // namespace

const char* InputFile(const uint8_t* data, size_t size) {
    if (MemoryFile < 0) {
        MemoryFile = memfd_create("velmora-fuzz-input", 0);
        if (MemoryFile < 0) std::abort();
        std::snprintf(MemoryPath, sizeof MemoryPath, "/proc/self/fd/%d", MemoryFile);
    }
    // Emptying the file first drops the tail of a longer earlier input: 10 bytes written over 100
    // would otherwise leave 90 old ones behind them.
    if (ftruncate(MemoryFile, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = pwrite(MemoryFile, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    return MemoryPath;
}

IDirectDraw* FuzzDirectDraw() {
    static IDirectDraw* directDraw = nullptr;
    if (!directDraw && DirectDrawCreate(nullptr, &directDraw, nullptr) != DD_OK) std::abort();
    return directDraw;
}

IDirectDrawSurface* FuzzSurface() {
    static IDirectDrawSurface* surface = nullptr;
    if (!surface) {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        desc.dwWidth = 48;
        desc.dwHeight = 40;
        if (FuzzDirectDraw()->CreateSurface(&desc, &surface, nullptr) != DD_OK) std::abort();
    }
    return surface;
}

void CopyAndFree(HBITMAP bitmap) {
    if (!bitmap) return;
    BITMAP info = {};
    if (GetObjectA(bitmap, sizeof info, &info) != sizeof info || info.bmWidth <= 0 || info.bmHeight <= 0) std::abort();
    DDCopyBitmap(FuzzSurface(), bitmap, 0, 0, 0, 0);
    // For a 30x40 bitmap the arguments are 10, 10, 15 and 20; a bitmap one pixel wide passes 0 for
    // both values taken from its width.
    DDCopyBitmap(FuzzSurface(), bitmap, info.bmWidth / 3, info.bmHeight / 4, info.bmWidth / 2, info.bmHeight / 2);
    DeleteObject(bitmap);
}
