// Bitmaps into surfaces and colour tables into palettes. A name is looked
// for among the program's bitmap resources first, then read as a file path.
#include <cstring>
#include <utility>

#include "display/display.h"
#include "platform/runtime.h"

// Loads named bitmaps, stretches them onto DirectDraw surfaces and decodes their colour tables
// into palettes. Creating and refreshing a surface share DDCopyBitmap, which scales to the size
// the surface already has. A palette starts as a default colour cube, which a resource or file
// then overwrites. MakeDisplayPalette needs the DirectDraw objects and the primary surface to
// exist, and keeps the logo's colours in this table.
PALETTEENTRY PaletteTable[256];

namespace {

// The top byte is widened first, since a byte of 128 or more shifted by 24 would reach an int's
// sign bit.
uint32_t Little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t Little16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Zero width and height keep the bitmap's own size. The caller must delete the handle, which is
// null when both lookups fail.
HBITMAP LoadBitmapByName(LPCSTR name, int width, int height) {
    HANDLE image = LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_BITMAP, width, height, LR_CREATEDIBSECTION);
    if (!image) image = LoadImageA(nullptr, name, IMAGE_BITMAP, width, height, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    return static_cast<HBITMAP>(image);
}

// The colour count of a bitmap header, at most the 256 entries a palette has.
uint32_t ColourCount(uint32_t bitCount, uint32_t coloursUsed) {
    // A stored count of zero means the full range of the depth: 4 bits give 16 colours. Callers
    // admit no depth above 8, so the shift stays in range.
    uint32_t n = coloursUsed ? coloursUsed : 1u << bitCount;
    return n < 256 ? n : 256;
}

// Takes the index as three bits of red, three of green and two of blue, each scaled to 255. Index
// 182 (binary 101 101 10) gives 182, 182, 170.
void FillDefaultPalette(PALETTEENTRY* table) {
    for (int i = 0; i < 256; ++i) {
        table[i].peRed = static_cast<BYTE>(((i >> 5) & 7) * 255 / 7);
        table[i].peGreen = static_cast<BYTE>(((i >> 2) & 7) * 255 / 7);
        table[i].peBlue = static_cast<BYTE>((i & 3) * 255 / 3);
        table[i].peFlags = 0;
    }
}

// A bitmap resource has no file header, so offsets count from the info header. Each early return
// leaves the table as the caller filled it.
void ReadResourcePalette(HRSRC resource, PALETTEENTRY* table) {
    HMODULE module = GetModuleHandleA(nullptr);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, resource)));
    if (!bytes) {
        OutputDebugStringA("lock resource failed\n");
        return;
    }
    uint32_t size = SizeofResource(module, resource);
    if (size < 40) return;
    uint32_t headerSize = Little32(bytes), bitCount = Little16(bytes + 14);
    if (headerSize < 40 || bitCount > 8 || headerSize > size) return;
    uint32_t n = ColourCount(bitCount, Little32(bytes + 32));
    // Keeps the loop inside the resource: 1,064 bytes with a 40-byte header leave room for 256
    // entries.
    if (n > (size - headerSize) / 4) n = (size - headerSize) / 4;
    const uint8_t* colours = bytes + headerSize;
    for (uint32_t i = 0; i < n; ++i) table[i] = {colours[4 * i + 2], colours[4 * i + 1], colours[4 * i], 0};
}

void ReadFilePalette(LPCSTR name, PALETTEENTRY* table) {
    HFILE file = _lopen(name, OF_READ);
    if (file == HFILE_ERROR) return;
    uint8_t fileHeader[14], info[40];
    bool whole = _lread(file, fileHeader, sizeof fileHeader) == sizeof fileHeader &&
                 _lread(file, info, sizeof info) == sizeof info;
    if (whole) {
        // The table is read straight over all 256 entries; a short file
        // leaves the default in the entries it does not reach.
        UINT got = _lread(file, table, 256 * sizeof(PALETTEENTRY));
        uint32_t bitCount = Little16(info + 14);
        uint32_t n = Little32(info) == 40 && bitCount <= 8 ? ColourCount(bitCount, Little32(info + 32)) : 0;
        if (n > got / 4) n = got / 4;
        // The file stores blue first, so red and blue arrive exchanged. Only a 40-byte header puts
        // the colours straight after the 54 bytes already read.
        for (uint32_t i = 0; i < n; ++i) std::swap(table[i].peRed, table[i].peBlue);
    }
    _lclose(file);
}

}  // namespace

// The surface takes the loaded bitmap's size, so the copy is one to one. The caller owns the
// result.
IDirectDrawSurface* DDCreateBitmapSurface(IDirectDraw* directDraw, LPCSTR name, int width, int height) {
    HBITMAP bitmap = LoadBitmapByName(name, width, height);
    if (!bitmap) return nullptr;
    BITMAP info = {};
    GetObjectA(bitmap, sizeof(info), &info);
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = info.bmWidth;
    desc.dwHeight = info.bmHeight;
    IDirectDrawSurface* surface = nullptr;
    if (directDraw->CreateSurface(&desc, &surface, nullptr) != DD_OK) {
        DeleteObject(bitmap);
        return nullptr;
    }
    DDCopyBitmap(surface, bitmap, 0, 0, 0, 0);
    DeleteObject(bitmap);
    return surface;
}

HRESULT DDRefreshBitmap(IDirectDrawSurface* surface, LPCSTR name) {
    HBITMAP bitmap = LoadBitmapByName(name, 0, 0);
    if (!bitmap) {
        OutputDebugStringA("handle is null\n");
        return E_FAIL;
    }
    HRESULT result = DDCopyBitmap(surface, bitmap, 0, 0, 0, 0);
    if (result != DD_OK) OutputDebugStringA("ddcopybitmap failed\n");
    DeleteObject(bitmap);
    return result;
}

HRESULT DDCopyBitmap(IDirectDrawSurface* surface, HBITMAP bitmap, int x, int y, int width, int height) {
    if (!bitmap || !surface) return E_FAIL;
    // A lost surface has no memory to draw into, so it is restored before its DC is requested.
    surface->Restore();
    HDC memory = CreateCompatibleDC(nullptr);
    if (!memory) OutputDebugStringA("createcompatible dc failed\n");
    SelectObject(memory, bitmap);
    BITMAP info = {};
    GetObjectA(bitmap, sizeof(info), &info);
    if (width == 0) width = info.bmWidth;
    if (height == 0) height = info.bmHeight;
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_HEIGHT | DDSD_WIDTH;
    surface->GetSurfaceDesc(&desc);
    HDC target;
    HRESULT result = surface->GetDC(&target);
    if (result == DD_OK) {
        // The position and size select the source part; the target is the whole surface.
        StretchBlt(target, 0, 0, desc.dwWidth, desc.dwHeight, memory, x, y, width, height, SRCCOPY);
        surface->ReleaseDC(target);
    }
    // This also frees the bitmap from the DC, so that callers can delete it.
    DeleteDC(memory);
    return result;
}

IDirectDrawPalette* DDBuildPalette(IDirectDraw* directDraw, LPCSTR name) {
    PALETTEENTRY table[256];
    // Filled first so that a missing or unreadable bitmap still yields a palette.
    FillDefaultPalette(table);
    if (name && *name) {
        HRSRC resource = FindResourceA(GetModuleHandleA(nullptr), name, RT_BITMAP);
        if (resource) ReadResourcePalette(resource, table);
        else ReadFilePalette(name, table);
    }
    IDirectDrawPalette* palette = nullptr;
    directDraw->CreatePalette(DDPCAPS_8BIT, table, &palette, nullptr);
    return palette;
}

void MakeDisplayPalette() {
    IDirectDrawPalette* logoPalette = DDBuildPalette(BaseDirectDraw, "LOGO");
    if (logoPalette) {
        logoPalette->GetEntries(0, 0, 256, PaletteTable);
        logoPalette->Release();
    }
    // ALLOW256 makes entries 0 and 255 definable too, instead of staying black and white.
    DirectDrawObject->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, PaletteTable, &DisplayPalette, nullptr);
    if (DisplayPalette) PrimarySurface->SetPalette(DisplayPalette);
}
