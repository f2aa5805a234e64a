// Fast blits on small off-screen surfaces: a source rectangle placed on the
// destination either fits and is copied, or is refused and writes nothing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ddraw.h"
#include "platform/seam.h"
#include "tests/surface_pixels.h"

namespace {

constexpr int DestWidth = 8, DestHeight = 6;
constexpr int SourceWidth = 10, SourceHeight = 8;
constexpr uint8_t Untouched = 0xEE;

struct BlitCase {
    const char* name;
    DWORD x, y;
    RECT source;
    HRESULT result;
};

const BlitCase BlitCases[] = {
    {"whole destination", 0, 0, {0, 0, 8, 6}, DD_OK},
    {"one pixel at the last corner", 7, 5, {0, 0, 1, 1}, DD_OK},
    {"fits against the right and bottom edges", 5, 4, {2, 3, 5, 5}, DD_OK},
    {"right edge one past", 6, 4, {0, 0, 3, 2}, DDERR_INVALIDRECT},
    {"bottom edge one past", 5, 5, {0, 0, 3, 2}, DDERR_INVALIDRECT},
    {"wider than the destination", 0, 0, {0, 0, 9, 1}, DDERR_INVALIDRECT},
    {"taller than the destination", 0, 0, {0, 0, 1, 7}, DDERR_INVALIDRECT},
    {"wider and taller", 0, 0, {0, 0, 10, 8}, DDERR_INVALIDRECT},
    {"x beyond the destination", 8, 0, {0, 0, 1, 1}, DDERR_INVALIDRECT},
    {"y beyond the destination", 0, 6, {0, 0, 1, 1}, DDERR_INVALIDRECT},
    {"x of a negative int", DWORD(-1), 0, {0, 0, 2, 1}, DDERR_INVALIDRECT},
    {"y of a negative int", 0, DWORD(-3), {0, 0, 1, 4}, DDERR_INVALIDRECT},
    {"empty", 1, 1, {2, 2, 2, 4}, DDERR_INVALIDRECT},
    {"inverted", 1, 1, {4, 4, 2, 2}, DDERR_INVALIDRECT},
    {"left of the source", 0, 0, {-1, 0, 2, 2}, DDERR_INVALIDRECT},
    {"right of the source one past", 0, 0, {9, 0, 11, 1}, DDERR_INVALIDRECT},
};

class BlitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
        destination = MakeSurface(DestWidth, DestHeight);
        source = MakeSurface(SourceWidth, SourceHeight);
        ASSERT_NE(destination, nullptr);
        ASSERT_NE(source, nullptr);
        Fill(destination, [](int, int) { return Untouched; });
        // Every source pixel tells where it came from.
        Fill(source, [](int x, int y) { return uint8_t(y * SourceWidth + x + 1); });
        DDCOLORKEY key = {0, 0};
        source->SetColorKey(DDCKEY_SRCBLT, &key);
    }

    void TearDown() override {
        if (source) source->Release();
        if (destination) destination->Release();
        if (directDraw) directDraw->Release();
    }

    IDirectDrawSurface4* MakeSurface(int width, int height) {
        DDSURFACEDESC2 desc = {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        IDirectDrawSurface4* s = nullptr;
        return directDraw->CreateSurface(&desc, &s, nullptr) == DD_OK ? s : nullptr;
    }

    template <typename Pixel>
    static void Fill(IDirectDrawSurface4* s, Pixel pixel) {
        SeamPixels p = SeamSurfacePixels(s);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) const_cast<uint8_t*>(p.pixels)[y * p.pitch + x] = pixel(x, y);
    }

    // The destination as a blit of `c` that fits leaves it.
    static std::vector<uint8_t> Expected(const BlitCase& c) {
        std::vector<uint8_t> out(DestWidth * DestHeight, Untouched);
        for (int y = c.source.top; y < c.source.bottom; ++y)
            for (int x = c.source.left; x < c.source.right; ++x)
                out[(int(c.y) + y - c.source.top) * DestWidth + int(c.x) + x - c.source.left] =
                    uint8_t(y * SourceWidth + x + 1);
        return out;
    }

    IDirectDraw* directDraw = nullptr;
    IDirectDrawSurface4* destination = nullptr;
    IDirectDrawSurface4* source = nullptr;
};

TEST_F(BlitTest, SourceRectangleThatDoesNotFitIsRefusedAndWritesNothing) {
    for (DWORD flags : {DWORD(DDBLTFAST_NOCOLORKEY), DWORD(DDBLTFAST_SRCCOLORKEY)}) {
        for (const BlitCase& c : BlitCases) {
            SCOPED_TRACE(testing::Message() << c.name << (flags ? ", keyed" : ", plain"));
            Fill(destination, [](int, int) { return Untouched; });
            RECT r = c.source;
            EXPECT_EQ(destination->BltFast(c.x, c.y, source, &r, flags), c.result);
            if (c.result == DD_OK) EXPECT_EQ(Pixels(destination), Expected(c));
            else EXPECT_EQ(Pixels(destination), std::vector<uint8_t>(DestWidth * DestHeight, Untouched));
        }
    }
}

// Without a rectangle the whole source is placed: here it is larger than the
// destination, so nothing is written.
TEST_F(BlitTest, WholeSourceLargerThanTheDestinationIsRefused) {
    EXPECT_EQ(destination->BltFast(0, 0, source, nullptr, DDBLTFAST_NOCOLORKEY), DDERR_INVALIDRECT);
    EXPECT_EQ(Pixels(destination), std::vector<uint8_t>(DestWidth * DestHeight, Untouched));
    EXPECT_EQ(source->BltFast(1, 2, destination, nullptr, DDBLTFAST_NOCOLORKEY), DD_OK);
    EXPECT_EQ(source->BltFast(1, 3, destination, nullptr, DDBLTFAST_NOCOLORKEY), DDERR_INVALIDRECT);
}

}  // namespace
