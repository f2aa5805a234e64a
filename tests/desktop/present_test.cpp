// The presented picture. Drawn into the window surface of the headless video
// driver and read back: the largest whole scale that fits, centred, black
// around it, each pixel its palette colour, nearest neighbour; the same after
// frames that change only a few pixels (only those are converted), after a
// palette change and after the window changed size, whatever the new
// surface held. And the palette
// conversion itself against a plain lookup, at several widths and scales.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "platform/desktop/present.h"
#include "platform/desktop/seam.h"
#include "shell/shell.h"

namespace {

constexpr int FrameWidth = 640;
constexpr int FrameHeight = 480;

struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(FrameWidth * FrameHeight);
    PALETTEENTRY palette[256] = {};
};

// Long runs of one index (as the black background), runs that end inside a
// group of sixteen, lone pixels, and a different index in the last column.
Frame PatternFrame() {
    Frame f;
    for (int y = 0; y < FrameHeight; ++y) {
        uint8_t* row = &f.pixels[y * FrameWidth];
        for (int x = 0; x < FrameWidth; ++x) row[x] = uint8_t((x / 37 + y / 23) % 3 == 0 ? 0 : (x * 7 + y * 13) % 251);
        row[(y * 31) % FrameWidth] = 200;
        row[FrameWidth - 1] = uint8_t(y);
    }
    for (int i = 0; i < 256; ++i) f.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    f.palette[0] = {0, 0, 0, 0};
    return f;
}

// Every pixel of the window surface: the frame's colour inside the picture
// (scale times its size with its top-left corner at left, top), black around.
void ExpectWindowShows(const Frame& f, int scale, int left, int top) {
    SeamWindowPicture w = SeamWindowSurface();
    ASSERT_NE(w.pixels, nullptr);
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, w.pixels + y * w.pitch + x * 4, 4);
            int r = (pixel >> w.redShift) & 255, g = (pixel >> w.greenShift) & 255, b = (pixel >> w.blueShift) & 255;
            bool inside = x >= left && y >= top && x < left + FrameWidth * scale && y < top + FrameHeight * scale;
            PALETTEENTRY want = {0, 0, 0, 0};
            if (inside) want = f.palette[f.pixels[(y - top) / scale * FrameWidth + (x - left) / scale]];
            if (r == want.peRed && g == want.peGreen && b == want.peBlue) continue;
            if (wrong++ == 0)
                first << "first at (" << x << ", " << y << "): " << r << "," << g << "," << b << " instead of "
                      << int(want.peRed) << "," << int(want.peGreen) << "," << int(want.peBlue);
        }
    }
    EXPECT_EQ(wrong, 0) << first.str();
}

void Draw(const Frame& f) { platform::DrawPicture(f.pixels.data(), FrameWidth, f.palette); }

struct WindowCase {
    int width, height;
    int scale, left, top;  // where the picture must lie
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class WindowPictureTest : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
        ASSERT_TRUE(platform::OpenPresenterForTiming(true));
    }
    void TearDown() override { ReleaseAll(); }
};

TEST_P(WindowPictureTest, ShowsEveryPixelThroughFramesPaletteAndResize) {
    const WindowCase& c = GetParam();
    // A white picture at another size first, so that a border left unpainted shows.
    Frame white;
    std::memset(white.pixels.data(), 255, white.pixels.size());
    for (PALETTEENTRY& e : white.palette) e = {255, 255, 255, 0};
    SeamResizeWindow(800, 600);
    Draw(white);
    SeamResizeWindow(c.width, c.height);
    // The new surface's memory may hold anything (without shared memory, X11's
    // comes straight from the allocator): white here.
    SeamWindowPicture fresh = SeamWindowSurface();
    ASSERT_NE(fresh.pixels, nullptr);
    std::memset(fresh.pixels, 0xFF, size_t(fresh.pitch) * fresh.height);

    Frame f = PatternFrame();
    Draw(f);
    ExpectWindowShows(f, c.scale, c.left, c.top);

    // A few pixels change: a lone one, a run broken in the middle of a group,
    // the first and the last pixel, a whole row.
    f.pixels[0] = 77;
    f.pixels[100 * FrameWidth + 333] ^= 1;
    std::memset(&f.pixels[200 * FrameWidth + 40], 9, 20);
    f.pixels[FrameWidth * FrameHeight - 1] = 3;
    std::memset(&f.pixels[479 * FrameWidth], 42, FrameWidth);
    Draw(f);
    ExpectWindowShows(f, c.scale, c.left, c.top);

    // Nothing changes but a colour.
    f.palette[42] = {1, 2, 3, 0};
    Draw(f);
    ExpectWindowShows(f, c.scale, c.left, c.top);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowPictureTest,
                         testing::Values(WindowCase{1024, 768, 1, 192, 144}, WindowCase{1280, 960, 2, 0, 0},
                                         WindowCase{1920, 1080, 2, 320, 60}, WindowCase{1366, 768, 1, 363, 144},
                                         WindowCase{2000, 1500, 3, 40, 30}, WindowCase{600, 400, 1, -20, -40}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

struct ConvertCase {
    int width, height, scale;
};
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " scale " << c.scale; }

class ConvertFrameTest : public testing::TestWithParam<ConvertCase> {};

// Every output pixel is the lookup of its source index, repeated `scale`
// times across and down, with rows of any width (groups of sixteen and a tail).
TEST_P(ConvertFrameTest, EveryPixelIsItsLookupRepeatedByTheScale) {
    const ConvertCase& c = GetParam();
    Frame f = PatternFrame();
    uint32_t lookup[256];
    platform::ArgbLookup(f.palette, lookup);
    int outWidth = c.width * c.scale, outPitch = (outWidth + 3) * 4;
    std::vector<uint32_t> out(size_t(outPitch / 4) * c.height * c.scale, 0xDEADBEEF);
    platform::ConvertFrame(f.pixels.data(), FrameWidth, c.width, c.height, lookup, out.data(), outPitch, c.scale);
    int wrong = 0;
    for (int y = 0; y < c.height * c.scale; ++y) {
        for (int x = 0; x < outWidth + 3; ++x) {
            uint32_t got = out[size_t(y) * (outPitch / 4) + x];
            uint32_t want = x < outWidth ? lookup[f.pixels[(y / c.scale) * FrameWidth + x / c.scale]] : 0xDEADBEEF;
            wrong += got != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lookup[0], 0xFF000000u);
    EXPECT_EQ(lookup[1], 0xFF01FE03u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvertFrameTest,
                         testing::Values(ConvertCase{640, 480, 1}, ConvertCase{601, 37, 1}, ConvertCase{7, 5, 1},
                                         ConvertCase{640, 20, 2}, ConvertCase{33, 9, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    "_scale" + std::to_string(info.param.scale);
                         });

}  // namespace
