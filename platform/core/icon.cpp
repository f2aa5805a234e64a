// LoadIconA: the largest image of an icon group from the resources, as
// 32-bit pixels the backend can give the window.
#include <new>

#include "platform/core/internal.h"
#include "platform/win32.h"

// Turns an icon resource into top-down 32-bit pixels. LoadIconA picks the widest entry of the
// group directory, IconFromImage checks and decodes that image, and the result goes into Icons,
// which owns it. Callers hold plain pointers, good until ReleaseIcons frees them all. The picture
// points at the same buffer as pixels, so it is freed once, through pixels.
struct PlatformIcon {
    platform::IconPicture picture;
    uint32_t* pixels;
};

namespace platform {
namespace {

// The icons made by LoadIconA: they live as long as the layer does.
constexpr int MaxIcons = 4;
PlatformIcon* Icons[MaxIcons];
int IconCount = 0;

uint32_t Little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// An icon image: an info header, a colour table, the colour rows and the AND
// mask rows, both bottom-up, of 1, 4 or 8 bits.
PlatformIcon* IconFromImage(const uint8_t* data, size_t size) {
    if (size < 40) return nullptr;
    uint32_t header = Little32(data);
    // The stored height counts the colour rows and the mask rows together: 64 means an icon 32
    // high.
    int w = static_cast<int32_t>(Little32(data + 4)), h = static_cast<int32_t>(Little32(data + 8)) / 2;
    int bits = data[14] | data[15] << 8;
    if (header < 40 || w <= 0 || h <= 0 || w > 256 || h > 256 || (bits != 1 && bits != 4 && bits != 8)) return nullptr;
    // Rows are padded to 4 bytes. For 32x32 at 4 bits, stride is 16 and maskStride 4, so with a
    // 40-byte header the rows start at 104, the mask at 616, and 744 bytes are needed.
    size_t colours = 1u << bits, stride = ((w * bits + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
    size_t table = header, rows = table + 4 * colours, mask = rows + stride * h;
    if (header > size || mask + maskStride * h > size) return nullptr;
    uint32_t* pixels = new (std::nothrow) uint32_t[size_t(w) * h];
    auto* icon = pixels ? new (std::nothrow) PlatformIcon{{w, h, pixels}, pixels} : nullptr;
    if (!icon) {
        delete[] pixels;
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        uint32_t* out = icon->pixels + size_t(y) * w;
        const uint8_t* row = data + rows + stride * (h - 1 - y);
        const uint8_t* maskRow = data + mask + maskStride * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            int bit = x * bits;
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 gives bit 12, the low
            // half of byte 1.
            int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            // Table entries are blue, green, red and a spare byte, which is replaced by full
            // alpha.
            out[x] = transparent ? 0 : 0xFF000000u | (Little32(data + table + 4 * index) & 0xFFFFFFu);
        }
    }
    return icon;
}

}  // namespace

const IconPicture* IconPictureOf(HICON icon) { return icon ? &icon->picture : nullptr; }

void ReleaseIcons() {
    for (int i = 0; i < IconCount; ++i) {
        delete[] Icons[i]->pixels;
        delete Icons[i];
    }
    // The slots keep their old pointers; the zero count keeps a second call from freeing them
    // again.
    IconCount = 0;
}

}  // namespace platform

using namespace platform;

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    HRSRC group = FindResourceA(instance, name, RT_GROUP_ICON);
    const uint8_t* dir = static_cast<const uint8_t*>(LockResource(LoadResource(instance, group)));
    DWORD size = SizeofResource(instance, group);
    if (!dir || size < 6) return nullptr;
    int count = dir[4] | dir[5] << 8, best = -1, bestWidth = -1;
    for (int i = 0; i < count && 6 + 14u * (i + 1) <= size; ++i) {
        // The width is one byte, so 256 is stored as 0.
        int width = dir[6 + 14 * i] ? dir[6 + 14 * i] : 256;
        // Among equal widths the first entry wins.
        if (width > bestWidth) bestWidth = width, best = dir[6 + 14 * i + 12] | dir[6 + 14 * i + 13] << 8;
    }
    if (best < 0) return nullptr;
    HRSRC image = FindResourceA(instance, MAKEINTRESOURCEA(best), RT_ICON);
    const void* bytes = LockResource(LoadResource(instance, image));
    if (!bytes) return nullptr;
    // Checked before decoding, so that an icon made here has a slot to own it.
    if (IconCount == MaxIcons) return nullptr;
    PlatformIcon* icon = IconFromImage(static_cast<const uint8_t*>(bytes), SizeofResource(instance, image));
    if (icon) Icons[IconCount++] = icon;
    return icon;
}
