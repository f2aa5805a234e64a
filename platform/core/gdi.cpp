// Device-independent bitmaps from resources or files, memory device contexts
// and StretchBlt into 8-bit surfaces, each colour mapped to the nearest entry
// of the display palette (lowest index on ties).
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "platform/core/internal.h"

namespace platform {
namespace {

// MaxSide limits each side and MaxPixels the product: 16384x1024 just fits, 16384x1025 does not.
constexpr int MaxSide = 16384;
constexpr int64_t MaxPixels = 1 << 24;
constexpr long MaxFileSize = 64L << 20;

// The top byte is widened to unsigned before the shift, because a byte of 128 or more moved up 24
// places would not fit a signed int.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Spreads a channel mask's bits over 0..255.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
    // A zero mask has no set bit for the search below to stop at.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t max = mask >> shift;
    // Scaling by the channel's own maximum makes a full channel 255: with mask 0x7C00 the shift is
    // 10 and the maximum 31, so a value of 16 becomes 16 * 255 / 31 = 131.
    return ((pixel & mask) >> shift) * 255 / max;
}

// A bitmap resized to width x height, nearest neighbour.
GdiObject* Resized(GdiObject* source, int width, int height) {
    // The copy brings over the kind, bit depth and colours, but also the source's pixel pointers.
    // Both are replaced below before the source is deleted, so the two objects never free the same
    // array.
    auto* b = new GdiObject(*source);
    b->width = width;
    b->height = height;
    b->indices = source->indices ? new uint8_t[size_t(width) * height] : nullptr;
    b->rgb = source->rgb ? new uint32_t[size_t(width) * height] : nullptr;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Scaling the coordinate with truncation repeats or skips source pixels: 3 columns
            // widened to 6 are read as 0, 0, 1, 1, 2, 2.
            size_t from = size_t(y * source->height / height) * source->width + x * source->width / width;
            if (b->indices) b->indices[size_t(y) * width + x] = source->indices[from];
            else b->rgb[size_t(y) * width + x] = source->rgb[from];
        }
    }
    DeleteObject(source);
    return b;
}

GdiObject* LoadBitmapFile(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    struct stat info;
    // The check is made on the open file, so it describes the same file that is read. Anything
    // shorter than the 14-byte file header plus a 40-byte info header is refused, which keeps the
    // fixed offsets below in range.
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 14 + 40 ||
        info.st_size > MaxFileSize)
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[info.st_size]);
    if (std::fread(bytes.get(), 1, info.st_size, file.get()) != size_t(info.st_size)) return nullptr;
    if (bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
    uint32_t pixelOffset = Read32(&bytes[10]);
    // The file counts its pixel offset from its own start, ParseDib from the info header, hence
    // the 14 taken off: 1078 becomes 1064. An offset inside the headers or past the end becomes
    // -1, and ParseDib then places the pixels right after the colour table.
    long dibOffset = pixelOffset >= 14 + 40 && int64_t(pixelOffset) < int64_t(info.st_size) ? long(pixelOffset) - 14 : -1;
    // ParseDib copies colours and pixels into its own object, so the file's bytes can go when this
    // returns.
    return ParseDib(&bytes[14], info.st_size - 14, dibOffset);
}

}  // namespace

uint8_t NearestEntry(const PALETTEENTRY* palette, uint32_t rgb) {
    int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        int dr = palette[i].peRed - r, dg = palette[i].peGreen - g, db = palette[i].peBlue - b;
        int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first of equal distances. The largest possible distance,
        // 3 * 255 * 255 = 195075, is below the starting value, so entry 0 is always considered.
        if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return static_cast<uint8_t>(best);
}

// Returns a new bitmap that the caller frees with DeleteObject, or null when a check fails. All
// checks come before the allocations, so a refusal leaves nothing to free. A negative pixelOffset
// means the rows follow the colour table.
GdiObject* ParseDib(const uint8_t* data, size_t size, long pixelOffset) {
    if (!data || size < 40) return nullptr;
    uint32_t header = Read32(data);
    int32_t width = static_cast<int32_t>(Read32(data + 4)), height = static_cast<int32_t>(Read32(data + 8));
    int bits = Read16(data + 14);
    uint32_t compression = Read32(data + 16), used = Read32(data + 32);
    bool bitfields = compression == 3 && (bits == 16 || bits == 32);
    if (header < 40 || header > size || Read16(data + 12) != 1 || (compression != 0 && !bitfields)) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    // The lower limit on height is tested before the sign is changed below, since the most
    // negative 32-bit value has no positive counterpart.
    if (width <= 0 || width > MaxSide || height == 0 || height < -MaxSide || height > MaxSide) return nullptr;
    bool topDown = height < 0;
    int rows = topDown ? -height : height;
    if (int64_t(width) * rows > MaxPixels) return nullptr;

    uint64_t table = header;
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (bitfields) {
        // The three masks follow a 40-byte header, or stand inside a longer one.
        if (40 + 12 > size) return nullptr;
        for (int i = 0; i < 3; ++i) masks[i] = Read32(data + 40 + 4 * i);
        // Masks behind a 40-byte header push the colour table 12 bytes further; in a longer header
        // they are already counted in its size.
        if (header == 40) table += 12;
    }
    // A zero count means a full table for the bit depth, such as 16 colours at 4 bits. The sum is
    // kept in 64 bits because four times a large count would wrap in 32.
    uint64_t entries = used ? used : (bits <= 8 ? 1u << bits : 0);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits fill 15 bytes and take (120 + 31)
    // / 32 * 4 = 16.
    uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
    uint64_t start = pixelOffset >= 0 ? uint64_t(pixelOffset) : table + 4 * entries;
    if (bits <= 8 && table + 4 * (entries < 256 ? entries : 256) > size) return nullptr;
    // Testing `start` first keeps the subtraction from wrapping around to a huge remainder.
    if (start > size || stride * rows > size - start) return nullptr;

    auto* b = new GdiObject{GdiObject::Bitmap};
    b->width = width;
    b->height = rows;
    b->bitsPerPixel = bits;
    if (bits <= 8) {
        b->colourCount = static_cast<int>(entries < 256 ? entries : 256);
        // The bytes stand as blue, green, red and a fourth that is masked off, which leaves
        // 0xRRGGBB as NearestEntry expects.
        for (int i = 0; i < b->colourCount; ++i) b->colours[i] = Read32(data + table + 4 * i) & 0xFFFFFFu;
        b->indices = new uint8_t[size_t(width) * rows];
    } else {
        b->rgb = new uint32_t[size_t(width) * rows];
    }
    for (int y = 0; y < rows; ++y) {
        // A positive height means the file's last row is the top one, so rows are read backwards;
        // the stored bitmap is top down either way.
        const uint8_t* row = data + start + stride * (topDown ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) {
            size_t at = size_t(y) * width + x;
            if (bits <= 8) {
                int bit = x * bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit 12,
                // so byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is taken.
                int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                // An index past the stored colours becomes 0, so each stored index has a colour
                // behind it.
                b->indices[at] = static_cast<uint8_t>(index < b->colourCount ? index : 0);
            } else if (bits == 24) {
                const uint8_t* p = row + 3 * x;
                b->rgb[at] = uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
            } else {
                uint32_t pixel = bits == 16 ? Read16(row + 2 * x) : Read32(row + 4 * x);
                b->rgb[at] = Channel(pixel, masks[0]) << 16 | Channel(pixel, masks[1]) << 8 | Channel(pixel, masks[2]);
            }
        }
    }
    return b;
}

}  // namespace platform

using namespace platform;

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
    if (type != IMAGE_BITMAP || !name || width < 0 || height < 0 || width > MaxSide || height > MaxSide) return nullptr;
    GdiObject* bitmap = nullptr;
    if (flags & LR_LOADFROMFILE) {
        // A name that is really a small integer id is not a pointer to a path and must not be
        // opened.
        if (!IS_INTRESOURCE(name)) bitmap = LoadBitmapFile(name);
    } else if (instance) {
        HRSRC resource = FindResourceA(instance, name, RT_BITMAP);
        bitmap = ParseDib(static_cast<const uint8_t*>(LockResource(LoadResource(instance, resource))),
                          SizeofResource(instance, resource), -1);
    }
    if (!bitmap) return nullptr;
    // Zero means the bitmap's own size, for each side separately. A requested size above MaxPixels
    // is not applied, and the bitmap comes back unscaled.
    int w = width ? width : bitmap->width, h = height ? height : bitmap->height;
    if ((w != bitmap->width || h != bitmap->height) && int64_t(w) * h <= MaxPixels) bitmap = Resized(bitmap, w, h);
    return bitmap;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return FALSE;
    // Other kinds are left untouched and still report success; memory contexts are freed by
    // DeleteDC.
    if (object->kind == GdiObject::Bitmap) {
        delete[] object->indices;
        delete[] object->rgb;
        delete object;
    }
    return TRUE;
}

HDC CreateCompatibleDC(HDC) {
    HRESULT injected;
    if (InjectedFailure("CreateCompatibleDC", &injected)) return nullptr;
    return new GdiObject{GdiObject::MemoryDC};
}

BOOL DeleteDC(HDC dc) {
    if (!dc || dc->kind != GdiObject::MemoryDC) return FALSE;
    delete dc;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || dc->kind != GdiObject::MemoryDC || !object || object->kind != GdiObject::Bitmap) return nullptr;
    GdiObject* previous = dc->selected;
    // Only the pointer is stored, so the bitmap must outlive every StretchBlt that reads from this
    // context.
    dc->selected = object;
    return previous ? previous : GetStockObject(0);
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    if (!object || object->kind != GdiObject::Bitmap || !buffer || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP* b = static_cast<BITMAP*>(buffer);
    b->bmType = 0;
    b->bmWidth = object->width;
    b->bmHeight = object->height;
    // The row size is rounded up to 4 bytes: 10 pixels at 4 bits give (40 + 31) / 32 * 4 = 8.
    b->bmWidthBytes = (object->width * object->bitsPerPixel + 31) / 32 * 4;
    b->bmPlanes = 1;
    b->bmBitsPixel = static_cast<WORD>(object->bitsPerPixel);
    b->bmBits = object->indices ? static_cast<void*>(object->indices) : static_cast<void*>(object->rgb);
    return sizeof(BITMAP);
}

BOOL StretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop) {
    if (!dest || dest->kind != GdiObject::SurfaceDC || !dest->surface || !source ||
        source->kind != GdiObject::MemoryDC || !source->selected || rop != SRCCOPY)
        return FALSE;
    if (destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return FALSE;
    const GdiObject* bitmap = source->selected;
    const PALETTEENTRY* palette = ScreenPalette();
    uint8_t map[256] = {};
    // Matching each table colour once spares a 256-entry search per pixel. The surface receives
    // palette indices, so pixels already copied are not matched again if the palette changes.
    for (int i = 0; i < bitmap->colourCount; ++i) map[i] = NearestEntry(palette, bitmap->colours[i]);
    uint32_t lastColour = 0;
    // Bitmaps without a table remember the last colour matched, so a run of equal pixels costs one
    // search. The pair starts out valid, with black and its entry.
    uint8_t lastIndex = NearestEntry(palette, 0);
    const PixelRows* s = dest->surface;
    for (int j = 0; j < destHeight; ++j) {
        // The product is taken in 64 bits before dividing. Going from 100 source rows to 40, row
        // 39 reads source row 97.
        int y = destY + j, by = sourceY + int(int64_t(j) * sourceHeight / destHeight);
        if (y < 0 || y >= s->height || by < 0 || by >= bitmap->height) continue;
        uint8_t* out = s->pixels + size_t(y) * s->pitch;
        for (int i = 0; i < destWidth; ++i) {
            int x = destX + i, bx = sourceX + int(int64_t(i) * sourceWidth / destWidth);
            // Pixels outside either picture are skipped one by one, so a partly overlapping copy
            // keeps its scale, and one wholly outside draws nothing yet returns TRUE.
            if (x < 0 || x >= s->width || bx < 0 || bx >= bitmap->width) continue;
            size_t at = size_t(by) * bitmap->width + bx;
            if (bitmap->indices) {
                out[x] = map[bitmap->indices[at]];
            } else {
                if (bitmap->rgb[at] != lastColour) lastColour = bitmap->rgb[at], lastIndex = NearestEntry(palette, lastColour);
                out[x] = lastIndex;
            }
        }
    }
    return TRUE;
}
