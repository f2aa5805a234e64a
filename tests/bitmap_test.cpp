// Bitmaps into surfaces: the artwork as the surfaces hold it after start-up,
// a bitmap read from a file when the name is no resource, and the loaders'
// failures with their diagnostics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "tests/surface_pixels.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The logo's indices 0 to 30 land on themselves and 31, a second black, on 0.
Bytes ExpectedLogo() {
    Bytes file = ReadResourceFile("logo.bmp"), out;
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 301; ++x) {
            uint8_t v = file[14 + 1064 + size_t(106 - y) * 304 + x];
            out.push_back(v == 31 ? 0 : v);
        }
    return out;
}

// One-bit bitmaps: black lands on 0, white on 2.
Bytes ExpectedOneBit(const std::string& name, int width, int height) {
    Bytes file = ReadResourceFile(name), out;
    int stride = (width + 31) / 32 * 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t byte = file[14 + 48 + size_t(height - 1 - y) * stride + x / 8];
            out.push_back((byte >> (7 - x % 8) & 1) ? 2 : 0);
        }
    return out;
}

class BitmapTest : public testing::Test {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
        ASSERT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
    }
    void TearDown() override {
        if (directDraw) directDraw->Release();
    }
    IDirectDraw* directDraw = nullptr;
};

TEST_F(BitmapTest, SurfacesHoldTheArtworkAtItsSizeOnTheDisplayPalette) {
    struct Case {
        const char* name;
        IDirectDrawSurface* surface;
        int width, height;
        Bytes expected;
    };
    const Case cases[] = {
        {"LOGO", LogoSurface, 301, 107, ExpectedLogo()},
        {"QUILDA", CreditSurface, 31, 14, ExpectedOneBit("quilda.bmp", 31, 14)},
        {"FONT", FontSurface, 600, 15, ExpectedOneBit("font.bmp", 600, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeamPixels shown = SeamSurfacePixels(c.surface);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        EXPECT_EQ(Pixels(shown), c.expected);
    }
}

// A name that is no resource is read as a bitmap file.
TEST_F(BitmapTest, NameThatIsNoResourceIsReadAsAFile) {
    const std::string path = std::string(VELMORA_RESOURCE_DIR) + "/quilda.bmp";
    IDirectDrawSurface* surface = DDCreateBitmapSurface(directDraw, path.c_str(), 0, 0);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(Pixels(surface), Pixels(CreditSurface));
    // The reload takes the same road.
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 9;
    ASSERT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(DDRefreshBitmap(surface, path.c_str()), DD_OK);
    EXPECT_EQ(Pixels(surface), Pixels(CreditSurface));
    surface->Release();

    const std::string missing = (std::filesystem::temp_directory_path() / "no-such.bmp").string();
    EXPECT_EQ(DDCreateBitmapSurface(directDraw, missing.c_str(), 0, 0), nullptr);
    EXPECT_EQ(DDCreateBitmapSurface(directDraw, "NOSUCHBITMAP", 0, 0), nullptr);
}

// A sub-rectangle of the bitmap is stretched over the whole surface.
TEST_F(BitmapTest, CopyStretchesTheChosenPartOverTheSurface) {
    HBITMAP logo = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), "LOGO", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(DDCopyBitmap(LogoSurface, logo, 0, 0, 0, 0), DD_OK);
    EXPECT_EQ(Pixels(LogoSurface), ExpectedLogo()) << "0 and 0 take the whole bitmap";
    // The left half of row 50 only, stretched over all 107 rows and twice as wide.
    EXPECT_EQ(DDCopyBitmap(LogoSurface, logo, 0, 50, 150, 1), DD_OK);
    const Bytes expected = ExpectedLogo(), shown = Pixels(LogoSurface);
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 301; ++x)
            ASSERT_EQ(shown[y * 301 + x], expected[50 * 301 + x * 150 / 301]) << x << "," << y;
    DeleteObject(logo);
}

struct LoaderFailure {
    const char* name;
    const char* failCall;  // made to fail once, or null
    const char* bitmap;
    HRESULT result;
    const char* debugOutput;
    bool surfaceChanged;
};

void PrintTo(const LoaderFailure& f, std::ostream* os) { *os << f.name; }

class RefreshTest : public BitmapTest, public testing::WithParamInterface<LoaderFailure> {};

TEST_P(RefreshTest, AnswersAndReportsAsTheFailureDemands) {
    const LoaderFailure& f = GetParam();
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 9;
    ASSERT_EQ(FontSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    const Bytes before = Pixels(FontSurface);
    const std::string logged = SeamDebugOutput();
    if (f.failCall) SeamFailCall(f.failCall, DDERR_SURFACEBUSY);
    EXPECT_EQ(DDRefreshBitmap(FontSurface, f.bitmap), f.result);
    EXPECT_EQ(std::string(SeamDebugOutput()).substr(logged.size()), f.debugOutput);
    if (f.surfaceChanged)
        EXPECT_EQ(Pixels(FontSurface), ExpectedOneBit("font.bmp", 600, 15));
    else
        EXPECT_EQ(Pixels(FontSurface), before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RefreshTest,
    testing::Values(LoaderFailure{"None", nullptr, "FONT", DD_OK, "", true},
                    LoaderFailure{"NoSuchBitmap", nullptr, "NOSUCHBITMAP", E_FAIL, "handle is null\n", false},
                    LoaderFailure{"GetDC", "GetDC", "FONT", DDERR_SURFACEBUSY, "ddcopybitmap failed\n", false},
                    LoaderFailure{"MemoryDC", "CreateCompatibleDC", "FONT", DD_OK, "createcompatible dc failed\n",
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitmapTest, CopyWithoutBitmapOrSurfaceFails) {
    HBITMAP font = static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), "FONT", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(DDCopyBitmap(nullptr, font, 0, 0, 0, 0), E_FAIL);
    EXPECT_EQ(DDCopyBitmap(FontSurface, nullptr, 0, 0, 0, 0), E_FAIL);
    DeleteObject(font);
}

// The lock descriptor starts clear but for its own size and its pixel format's.
TEST(LockDescTest, IsClearedButForTheTwoSizes) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0xAB, sizeof desc);
    InitLockDesc(&desc);
    EXPECT_EQ(desc.dwSize, sizeof(DDSURFACEDESC2));
    EXPECT_EQ(desc.ddpfPixelFormat.dwSize, sizeof(DDPIXELFORMAT));
    EXPECT_EQ(desc.dwFlags, 0u);
    EXPECT_EQ(desc.dwWidth, 0u);
    EXPECT_EQ(desc.lPitch, 0);
    EXPECT_EQ(desc.lpSurface, nullptr);
    EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, 0u);
    EXPECT_EQ(desc.ddsCaps.dwCaps, 0u);
    EXPECT_EQ(desc.dwTextureStage, 0u);
}

}  // namespace
