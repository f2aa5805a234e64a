// The drawing primitives on the real display objects after a real start-up:
// the busy and lost-surface rules, keyed blits, pixel addressing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "tests/surface_pixels.h"

namespace {

class DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
    }

    static void FillBack(BYTE index) {
        DDBLTFX fx = {};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = index;
        ASSERT_EQ(BackBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    }
};

TEST_F(DisplayTest, PutPixelAtTheLastColumnAndRowWritesTheFrameLastByte) {
    ASSERT_EQ(BackBuffer->Lock(nullptr, &LockDesc, DDLOCK_WAIT, nullptr), DD_OK);
    PutPixel(639, 479, 0x1ABC);
    PutPixel(0, 0, 7);
    BackBuffer->Unlock(nullptr);
    std::vector<uint8_t> back = Pixels(BackBuffer);
    EXPECT_EQ(back[640 * 480 - 1], 0xBC);
    EXPECT_EQ(back[0], 7);
}

// Where the source holds its key index, the BackBuffer keeps what it had.
struct KeyedSource {
    const char* name;
    IDirectDrawSurface** surface;
    uint8_t key;
};

TEST_F(DisplayTest, KeyedBlitsLeaveTheDestinationUnderKeyPixels) {
    // The writer's surface is clear after start-up: give it opaque pixels too.
    DDBLTFX ink = {};
    ink.dwSize = sizeof(ink);
    ink.dwFillColor = 2;
    RECT block = {40, 30, 90, 60};
    ASSERT_EQ(WriterSurface->Blt(&block, nullptr, nullptr, DDBLT_COLORFILL, &ink), DD_OK);
    const KeyedSource sources[] = {
        {"logo", &LogoSurface, 1}, {"credit", &CreditSurface, 0}, {"font", &FontSurface, 0}, {"writer", &WriterSurface, 0}};
    for (const KeyedSource& s : sources) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> source = Pixels(*s.surface);
        SeamPixels info = SeamSurfacePixels(*s.surface);
        int w = info.width < 640 ? info.width : 640, h = info.height < 480 ? info.height : 480;
        FillBack(77);
        RECT whole = {0, 0, w, h};
        ASSERT_EQ(BltFastToBack(0, 0, *s.surface, &whole, DDBLTFAST_SRCCOLORKEY), DD_OK);
        std::vector<uint8_t> back = Pixels(BackBuffer);
        int keyed = 0, opaque = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t from = source[y * info.width + x];
                keyed += from == s.key;
                opaque += from != s.key && from != 77;
                ASSERT_EQ(back[y * 640 + x], from == s.key ? 77 : from) << x << "," << y;
            }
        }
        EXPECT_GT(keyed, 0);
        EXPECT_GT(opaque, 0);
    }
}

// A busy blitter repeats the same call until it goes through.
TEST_F(DisplayTest, BusyCallsAreRepeatedUntilTheyGoThrough) {
    FillBack(9);
    SeamFailCall("Blt", DDERR_WASSTILLDRAWING);
    SeamFailCall("Blt", DDERR_WASSTILLDRAWING);
    ClearBackBuffer();
    EXPECT_EQ(Pixels(BackBuffer), std::vector<uint8_t>(640 * 480, 0));

    SeamFailCall("BltFast", DDERR_WASSTILLDRAWING);
    RECT credit = {0, 0, 31, 14};
    EXPECT_EQ(BltFastToBack(0, 0, CreditSurface, &credit, DDBLTFAST_SRCCOLORKEY), DD_OK);
    EXPECT_NE(Pixels(BackBuffer), std::vector<uint8_t>(640 * 480, 0));

    int flips = SeamFlipCount();
    SeamFailCall("Flip", DDERR_WASSTILLDRAWING);
    SeamFailCall("Flip", DDERR_WASSTILLDRAWING);
    EXPECT_EQ(FlipPages(), DD_OK);
    EXPECT_EQ(SeamFlipCount(), flips + 1);
}

TEST_F(DisplayTest, FlipThatMetALostSurfaceRestoresAndReturnsOkWithoutFlipping) {
    int flips = SeamFlipCount();
    SeamLoseSurfaces();
    EXPECT_EQ(FlipPages(), DD_OK);
    EXPECT_EQ(SeamFlipCount(), flips);
    EXPECT_EQ(PrimarySurface->IsLost(), DD_OK);
    EXPECT_EQ(FlipPages(), DD_OK);
    EXPECT_EQ(SeamFlipCount(), flips + 1);
}

TEST_F(DisplayTest, FlipReturnsTheRestoreFailureWhenThePrimaryCannotBeRestored) {
    SeamLoseSurfaces();
    SeamFailCall("Restore", DDERR_WRONGMODE);
    EXPECT_EQ(FlipPages(), DDERR_WRONGMODE);
    // Nothing else was restored or reloaded.
    EXPECT_EQ(LogoSurface->IsLost(), DDERR_SURFACELOST);
}

TEST_F(DisplayTest, LostSurfacesAreRestoredAndTheBitmapsReloadedByTheNextPrimitive) {
    std::vector<uint8_t> logo = Pixels(LogoSurface), credit = Pixels(CreditSurface), font = Pixels(FontSurface);
    SeamLoseSurfaces();
    EXPECT_NE(Pixels(LogoSurface), logo);
    DDBLTFX fx = {};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 5;
    EXPECT_EQ(BackBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
    RECT whole = {0, 0, 31, 14};
    // The blit that met the loss restores everything and is dropped.
    EXPECT_EQ(BltFastToBack(0, 0, CreditSurface, &whole, DDBLTFAST_SRCCOLORKEY), DD_OK);
    EXPECT_EQ(Pixels(BackBuffer), std::vector<uint8_t>(640 * 480, 0));
    EXPECT_EQ(Pixels(LogoSurface), logo);
    EXPECT_EQ(Pixels(CreditSurface), credit);
    EXPECT_EQ(Pixels(FontSurface), font);
    for (IDirectDrawSurface4* s : {PrimarySurface, BackBuffer, LogoSurface, CreditSurface, FontSurface, WriterSurface})
        EXPECT_EQ(s->IsLost(), DD_OK);
}

// Any other error ends the call at once, is not repeated, and is answered as it came.
TEST_F(DisplayTest, OtherErrorsAreAnsweredAsTheyCameAndNotRepeated) {
    FillBack(9);
    RECT credit = {0, 0, 31, 14};
    SeamFailCall("BltFast", DDERR_INVALIDRECT);
    EXPECT_EQ(BltFastToBack(0, 0, CreditSurface, &credit, DDBLTFAST_SRCCOLORKEY), DDERR_INVALIDRECT);
    EXPECT_EQ(Pixels(BackBuffer), std::vector<uint8_t>(640 * 480, 9)) << "not repeated";

    const int flips = SeamFlipCount();
    SeamFailCall("Flip", DDERR_NOTFLIPPABLE);
    EXPECT_EQ(FlipPages(), DDERR_NOTFLIPPABLE);
    EXPECT_EQ(SeamFlipCount(), flips) << "not repeated";

    SeamFailCall("Blt", DDERR_INVALIDRECT);
    ClearBackBuffer();
    EXPECT_EQ(Pixels(BackBuffer), std::vector<uint8_t>(640 * 480, 9)) << "dropped, not repeated";
}

// A blit that met a lost surface answers what the restore answered.
TEST_F(DisplayTest, BlitThatMetALostSurfaceAnswersTheRestore) {
    SeamLoseSurfaces();
    SeamFailCall("Restore", DDERR_WRONGMODE);
    RECT credit = {0, 0, 31, 14};
    EXPECT_EQ(BltFastToBack(0, 0, CreditSurface, &credit, DDBLTFAST_SRCCOLORKEY), DDERR_WRONGMODE);
    EXPECT_EQ(PrimarySurface->IsLost(), DDERR_SURFACELOST);
}

// Restore is called on the primary, then on each bitmap surface before its
// reload (whose copy restores the surface once more), then on the writer's.
struct RestoreCase {
    const char* name;
    int restoresToSkip;  // the failing Restore call, counted from 0
    HRESULT expected;
    bool logoReloaded, creditReloaded, fontReloaded;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTest : public DisplayTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, AnswersTheFontsRestoreAndReloadsWhatCameBack) {
    const RestoreCase& c = GetParam();
    std::vector<uint8_t> logo = Pixels(LogoSurface), credit = Pixels(CreditSurface), font = Pixels(FontSurface);
    SeamLoseSurfaces();
    const std::vector<uint8_t> lostLogo = Pixels(LogoSurface), lostCredit = Pixels(CreditSurface),
                               lostFont = Pixels(FontSurface);
    if (c.restoresToSkip >= 0) SeamFailCall("Restore", DDERR_WRONGMODE, c.restoresToSkip);
    EXPECT_EQ(RestoreSurfaces(), c.expected);
    EXPECT_EQ(Pixels(LogoSurface), c.logoReloaded ? logo : lostLogo);
    EXPECT_EQ(Pixels(CreditSurface), c.creditReloaded ? credit : lostCredit);
    EXPECT_EQ(Pixels(FontSurface), c.fontReloaded ? font : lostFont);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RestoreTest,
    testing::Values(RestoreCase{"None", -1, DD_OK, true, true, true},
                    RestoreCase{"Primary", 0, DDERR_WRONGMODE, false, false, false},
                    RestoreCase{"Logo", 1, DD_OK, false, true, true},
                    RestoreCase{"Credit", 3, DD_OK, true, false, true},
                    RestoreCase{"Font", 5, DDERR_WRONGMODE, true, true, false},
                    RestoreCase{"Writer", 7, DD_OK, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, ReleaseAllRunsTwiceSafely) {
    ReleaseAll();
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);
    ReleaseAll();
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);
    EXPECT_EQ(PrimarySurface, nullptr);
    EXPECT_EQ(BackBuffer, nullptr);
}

}  // namespace
