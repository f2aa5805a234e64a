// The icon Windows shows for velmora.exe: each image of the exe's icon group
// 101, as the system itself decodes it (CreateIconFromResourceEx, then the
// colour and mask bitmaps read back), is the pixel art of the icon's text
// source at its own size, the transparent pixels masked out.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/icon_art.h"

namespace {

struct Image {
    bool read = false;
    std::vector<uint32_t> colour, mask;  // 0x00RRGGBB, top row first; mask: white where transparent
};

// The bitmap's pixels at 32 bits, top row first.
std::vector<uint32_t> Pixels(HDC dc, HBITMAP bitmap, int side) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(size_t(side) * side);
    if (GetDIBits(dc, bitmap, 0, UINT(side), pixels.data(), &info, DIB_RGB_COLORS) != side) pixels.clear();
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// The image of `side` pixels that the icon group offers for that size.
Image IconImage(HMODULE exe, int side) {
    Image image;
    HRSRC group = FindResourceA(exe, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    auto* directory = group ? static_cast<BYTE*>(LockResource(LoadResource(exe, group))) : nullptr;
    int id = directory ? LookupIconIdFromDirectoryEx(directory, TRUE, side, side, LR_DEFAULTCOLOR) : 0;
    HRSRC found = id ? FindResourceA(exe, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3)) : nullptr;  // RT_ICON
    if (!found) return image;
    auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(exe, found)));
    HICON icon = CreateIconFromResourceEx(bytes, SizeofResource(exe, found), TRUE, 0x00030000, side, side,
                                          LR_DEFAULTCOLOR);
    ICONINFO parts{};
    if (!icon || !GetIconInfo(icon, &parts)) return image;
    HDC dc = GetDC(nullptr);
    image.colour = Pixels(dc, parts.hbmColor, side);
    image.mask = Pixels(dc, parts.hbmMask, side);
    ReleaseDC(nullptr, dc);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
    image.read = !image.colour.empty() && !image.mask.empty();
    return image;
}

class ProgramIconTest : public testing::TestWithParam<int> {};

TEST_P(ProgramIconTest, IsThePixelArtAtItsOwnSize) {
    const int side = GetParam();
    Art art = ReadArt(std::filesystem::path(VELMORA_SOURCE_DIR) / "tools/art/icon.txt");
    const std::vector<std::string>& rows = art.images[side];
    ASSERT_EQ(int(rows.size()), side);
    HMODULE exe = LoadLibraryExA(VELMORA_INTRO, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << VELMORA_INTRO;
    Image image = IconImage(exe, side);
    FreeLibrary(exe);
    ASSERT_TRUE(image.read);
    int wrong = 0, clear = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            char name = rows[y][x];
            uint32_t colour = image.colour[size_t(y) * side + x], mask = image.mask[size_t(y) * side + x];
            bool right;
            if (name == '.') {
                right = mask == 0xFFFFFF;
                ++clear;
            } else {
                ASSERT_EQ(art.colours.count(name), 1u) << name;
                const auto& c = art.colours[name];
                right = mask == 0 && colour == (uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
            }
            if (!right && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the art's '" << name << "': colour " << std::hex
                              << colour << ", mask " << mask;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(clear, 0);  // the art's transparent corners stay transparent
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgramIconTest, testing::Values(16, 32),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
