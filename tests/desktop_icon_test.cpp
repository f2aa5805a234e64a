// The desktop icons written at build time, read back with libpng: each size
// is the pixel art of the icon's text source scaled by a whole number, every
// source pixel a uniform block, the transparent ones clear.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/icon_art.h"

namespace {

namespace fs = std::filesystem;

struct Rgba {
    bool read = false;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

Rgba ReadPng(const fs::path& path) {
    Rgba picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGBA;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) return picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.read = true;
    return picture;
}

struct IconSize {
    int size;
    int source;  // the side of the pixel art it is made from
};
void PrintTo(const IconSize& s, std::ostream* out) { *out << s.size; }
class DesktopIconTest : public testing::TestWithParam<IconSize> {};

TEST_P(DesktopIconTest, IsThePixelArtScaledByAWholeNumber) {
    const IconSize wanted = GetParam();
    Art art = ReadArt(fs::path(VELMORA_SOURCE_DIR) / "tools/art/icon.txt");
    const std::vector<std::string>& rows = art.images[wanted.source];
    ASSERT_EQ(int(rows.size()), wanted.source);
    std::string side = std::to_string(wanted.size);
    Rgba icon = ReadPng(fs::path(VELMORA_BINARY_DIR) / "icons" / (side + "x" + side) / "velmora.png");
    ASSERT_TRUE(icon.read);
    ASSERT_EQ(icon.width, wanted.size);
    ASSERT_EQ(icon.height, wanted.size);
    int factor = wanted.size / wanted.source, wrong = 0, clear = 0;
    for (int y = 0; y < wanted.size; ++y) {
        for (int x = 0; x < wanted.size; ++x) {
            char name = rows[y / factor][x / factor];
            const uint8_t* p = &icon.pixels[(size_t(y) * wanted.size + x) * 4];
            bool right;
            if (name == '.') {
                right = p[3] == 0;
                ++clear;
            } else {
                ASSERT_EQ(art.colours.count(name), 1u) << name;
                const auto& c = art.colours[name];
                right = p[0] == c[0] && p[1] == c[1] && p[2] == c[2] && p[3] == 255;
            }
            if (!right && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the art's '" << name << "'";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(clear, 0);  // the art's transparent corners stay transparent
}

// 48 is no multiple of 32, so it comes from the 16 x 16 art; the rest from
// the largest art that divides them.
INSTANTIATE_TEST_SUITE_P(Sizes, DesktopIconTest,
                         testing::Values(IconSize{16, 16}, IconSize{32, 32}, IconSize{48, 16}, IconSize{64, 32},
                                         IconSize{128, 32}, IconSize{256, 32}),
                         [](const auto& info) { return std::to_string(info.param.size); });

}  // namespace
