// The presented picture. Drawn into the window surface of the headless video
// driver (by the window-surface presenter, or by the texture presenter through
// SDL's software renderer) and read back: placed by the placement rule,
// black around it, each pixel its palette colour at a whole scale, the frame
// scaled up by the next whole factor and filtered linearly down elsewhere; the
// same after frames that change only a few pixels (only those are converted),
// after a palette change and after the window changed size, whatever the new
// surface held. And the palette conversion itself against a plain lookup, at
// several widths and scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/core/backend.h"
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

// Where the picture lies on a window, and how it is scaled there.
struct Area {
    int left, top, width, height;
    int factor;  // the whole scale, or the sharp method's factor
};

// The frame scaled up by `factor` with nearest neighbour and sampled
// linearly at the centre of output pixel (x, y) of `area`: at a whole scale
// exactly the frame's pixel, elsewhere the sharp method's softened edges.
void ExpectedColour(const Frame& f, const Area& area, int x, int y, double rgb[3]) {
    int scaledWidth = FrameWidth * area.factor, scaledHeight = FrameHeight * area.factor;
    auto sample = [](int i, int size, int scaled) {
        return std::clamp((i + 0.5) * scaled / size - 0.5, 0.0, double(scaled - 1));
    };
    double u = sample(x - area.left, area.width, scaledWidth), v = sample(y - area.top, area.height, scaledHeight);
    int u0 = int(u), v0 = int(v), u1 = std::min(u0 + 1, scaledWidth - 1), v1 = std::min(v0 + 1, scaledHeight - 1);
    double fu = u - u0, fv = v - v0;
    auto at = [&](int su, int sv) {
        return f.palette[f.pixels[size_t(sv / area.factor) * FrameWidth + su / area.factor]];
    };
    PALETTEENTRY c00 = at(u0, v0), c10 = at(u1, v0), c01 = at(u0, v1), c11 = at(u1, v1);
    auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return (a * (1 - fu) + b * fu) * (1 - fv) + (c * (1 - fu) + d * fu) * fv;
    };
    rgb[0] = mix(c00.peRed, c10.peRed, c01.peRed, c11.peRed);
    rgb[1] = mix(c00.peGreen, c10.peGreen, c01.peGreen, c11.peGreen);
    rgb[2] = mix(c00.peBlue, c10.peBlue, c01.peBlue, c11.peBlue);
}

// Every pixel of the window surface: the picture inside the area, black
// around; exact at a whole scale, within `tolerance` of each channel where
// the sharp method mixes.
void ExpectWindowShows(const Frame& f, const Area& area, double tolerance) {
    SeamWindowPicture w = SeamWindowSurface();
    ASSERT_NE(w.pixels, nullptr);
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, w.pixels + y * w.pitch + x * 4, 4);
            int got[3] = {int(pixel >> w.redShift & 255), int(pixel >> w.greenShift & 255),
                          int(pixel >> w.blueShift & 255)};
            bool inside = x >= area.left && y >= area.top && x < area.left + area.width && y < area.top + area.height;
            double want[3] = {0, 0, 0};
            if (inside) ExpectedColour(f, area, x, y, want);
            bool same = true;
            for (int c = 0; c < 3; ++c) same = same && std::fabs(got[c] - want[c]) <= tolerance;
            if (same) continue;
            if (wrong++ == 0)
                first << "first at (" << x << ", " << y << "): " << got[0] << "," << got[1] << "," << got[2]
                      << " instead of " << want[0] << "," << want[1] << "," << want[2];
        }
    }
    EXPECT_EQ(wrong, 0) << first.str();
}

enum class Presenter { WindowSurface, Texture };
constexpr Presenter Surface = Presenter::WindowSurface;
constexpr Presenter Texture = Presenter::Texture;

struct WindowCase {
    Presenter presenter;
    int width, height;
    Area area;  // where the picture must lie
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class WindowPictureTest : public testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
        ASSERT_TRUE(platform::OpenPresenterForTiming(GetParam().presenter == Presenter::WindowSurface));
    }
    void TearDown() override { ReleaseAll(); }

    // The frame drawn and shown. The texture presenter shows through SDL's
    // software renderer here, which draws into the window surface, as a
    // real frame does: presented, paced by the clock.
    void Show(const Frame& f) {
        if (GetParam().presenter == Presenter::WindowSurface) return platform::DrawPicture(f.pixels.data(), FrameWidth, f.palette);
        SeamSetFastMode(false);
        platform::backend::Present(f.pixels.data(), FrameWidth, f.palette);
        SeamSetFastMode(true);
    }
};

TEST_P(WindowPictureTest, ShowsEveryPixelThroughFramesPaletteAndResize) {
    const WindowCase& c = GetParam();
    // Linear filtering rounds twice, SDL's software renderer with coarser
    // weights; nearest neighbour in its place would be off by whole colour
    // steps of the pattern (tens of levels).
    double tolerance = c.area.width == FrameWidth * c.area.factor ? 0 : c.presenter == Texture ? 5 : 3;
    // A white picture at another size first, so that a border left unpainted shows.
    Frame white;
    std::memset(white.pixels.data(), 255, white.pixels.size());
    for (PALETTEENTRY& e : white.palette) e = {255, 255, 255, 0};
    SeamResizeWindow(800, 600);
    Show(white);
    SeamResizeWindow(c.width, c.height);
    // The new surface's memory may hold anything (without shared memory, X11's
    // comes straight from the allocator): white here.
    SeamWindowPicture fresh = SeamWindowSurface();
    ASSERT_NE(fresh.pixels, nullptr);
    std::memset(fresh.pixels, 0xFF, size_t(fresh.pitch) * fresh.height);

    Frame f = PatternFrame();
    Show(f);
    ExpectWindowShows(f, c.area, tolerance);

    // A few pixels change: a lone one, a run broken in the middle of a group,
    // the first and the last pixel, a whole row.
    f.pixels[0] = 77;
    f.pixels[100 * FrameWidth + 333] ^= 1;
    std::memset(&f.pixels[200 * FrameWidth + 40], 9, 20);
    f.pixels[FrameWidth * FrameHeight - 1] = 3;
    std::memset(&f.pixels[479 * FrameWidth], 42, FrameWidth);
    Show(f);
    ExpectWindowShows(f, c.area, tolerance);

    // Nothing changes but a colour.
    f.palette[42] = {1, 2, 3, 0};
    Show(f);
    ExpectWindowShows(f, c.area, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WindowPictureTest,
    testing::Values(
        // Whole scales: filling the area, or leaving at most 12 % of its height.
        WindowCase{Surface, 640, 480, {0, 0, 640, 480, 1}}, WindowCase{Surface, 1280, 960, {0, 0, 1280, 960, 2}},
        WindowCase{Surface, 1920, 1080, {320, 60, 1280, 960, 2}},
        WindowCase{Surface, 2000, 1500, {40, 30, 1920, 1440, 3}},
        // Sharp: the largest 4:3 area, through the next whole factor.
        WindowCase{Surface, 1366, 768, {171, 0, 1024, 768, 2}}, WindowCase{Surface, 1024, 768, {0, 0, 1024, 768, 2}},
        WindowCase{Surface, 1200, 1000, {0, 50, 1200, 900, 2}},
        // Smaller than the frame: all of it, scaled down.
        WindowCase{Surface, 600, 400, {33, 0, 533, 400, 1}}, WindowCase{Surface, 512, 384, {0, 0, 512, 384, 1}},
        // The texture presenter, at a whole scale, sharp, and smaller.
        WindowCase{Texture, 1920, 1080, {320, 60, 1280, 960, 2}}, WindowCase{Texture, 1366, 768, {171, 0, 1024, 768, 2}},
        WindowCase{Texture, 600, 400, {33, 0, 533, 400, 1}}),
    [](const auto& info) {
        return std::string(info.param.presenter == Surface ? "surface_" : "texture_") +
               std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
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
