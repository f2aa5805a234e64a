// The logo, the separator line and the credit slide on the real surfaces, and
// the layers of whole frames as RenderFrame puts them together.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "effects/effects.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "tests/surface_pixels.h"
#include "writer/writer.h"

namespace {

constexpr uint8_t Background = 77;  // drawn by no layer
using Image = std::vector<uint8_t>;

class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
        logo = Pixels(LogoSurface);
        credit = Pixels(CreditSurface);
    }

    static void FillBack(uint8_t index) {
        DDBLTFX fx = {};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = index;
        ASSERT_EQ(BackBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    }

    // The background with the credit plate's columns from `left` to 30 at x 0
    // on it, its key index 0 letting the background through.
    Image WithCredit(int left) const {
        Image expected(640 * 480, Background);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; left + x < 31; ++x) {
                uint8_t from = credit[y * 31 + left + x];
                if (from != 0) expected[y * 640 + x] = from;
            }
        return expected;
    }

    Image logo, credit;
};

TEST_F(PictureTest, LogoStandsAt169With1ForItsKey) {
    FillBack(Background);
    EXPECT_EQ(DrawLogo(), DD_OK);
    Image expected(640 * 480, Background);
    int keyed = 0;
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 301; ++x) {
            uint8_t from = logo[y * 301 + x];
            keyed += from == 1;
            if (from != 1) expected[y * 640 + 169 + x] = from;
        }
    ASSERT_GT(keyed, 0);
    EXPECT_EQ(Pixels(BackBuffer), expected);
}

// One row, y 120, from x 0 to 638: column 639 and the rows beside it keep
// what they held.
TEST_F(PictureTest, SeparatorFillsRow120FromColumn0To638) {
    FillBack(Background);
    DrawSeparator();
    Image expected(640 * 480, Background);
    for (int x = 0; x < 639; ++x) expected[120 * 640 + x] = 246;
    EXPECT_EQ(Pixels(BackBuffer), expected);
}

TEST_F(PictureTest, SeparatorWaitsOutABusyBlitterAndIsDroppedAfterALoss) {
    FillBack(Background);
    SeamFailCall("Blt", DDERR_WASSTILLDRAWING);
    SeamFailCall("Blt", DDERR_WASSTILLDRAWING);
    DrawSeparator();
    EXPECT_EQ(Pixels(BackBuffer)[120 * 640 + 300], 246);

    SeamLoseSurfaces();  // the BackBuffer now holds index 0
    DrawSeparator();
    EXPECT_EQ(BackBuffer->IsLost(), DD_OK);
    EXPECT_EQ(Pixels(LogoSurface), logo) << "the loss restored and reloaded the surfaces";
    EXPECT_EQ(Pixels(BackBuffer), Image(640 * 480, 0)) << "the line is not drawn in that frame";
}

// From 30 the running frames show 1, 2, ... 30 columns of the plate, the
// right-hand end first, and then the whole plate for ever.
TEST_F(PictureTest, CreditSlidesInOneColumnAFrameAndStays) {
    ASSERT_EQ(CreditOffset, 30u);
    for (int frame = 1; frame <= 40; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        FillBack(Background);
        EXPECT_EQ(SlideCreditIn(), DD_OK);
        int left = frame <= 30 ? 31 - frame : 0;
        ASSERT_EQ(Pixels(BackBuffer), WithCredit(left));
        ASSERT_EQ(CreditOffset, uint32_t(frame < 30 ? 30 - frame : 0));
    }
}

// From wherever the slide-in stands, each leaving frame draws the columns from
// the offset on and moves it one further; at 31 nothing is left to draw, and
// the offset ends at 32 and stays there.
struct SlideOutCase {
    const char* name;
    uint32_t start;
};

void PrintTo(const SlideOutCase& c, std::ostream* os) { *os << c.name; }

class CreditSlideOutTest : public PictureTest, public testing::WithParamInterface<SlideOutCase> {};

TEST_P(CreditSlideOutTest, ShrinksFromTheLeftAndEndsAt32) {
    CreditOffset = GetParam().start;
    for (uint32_t offset = GetParam().start; offset < 40; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        FillBack(Background);
        SlideCreditOut();
        ASSERT_EQ(Pixels(BackBuffer), offset <= 30 ? WithCredit(int(offset)) : Image(640 * 480, Background));
        ASSERT_EQ(CreditOffset, offset < 32 ? offset + 1 : 32u);
    }
}

INSTANTIATE_TEST_SUITE_P(From, CreditSlideOutTest,
                         testing::Values(SlideOutCase{"Finished", 0}, SlideOutCase{"Offset12", 12},
                                         SlideOutCase{"Offset30", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first frame after start-up, as the screen shows it. In the top band
// everything is known: the logo over the fire (index 32 everywhere on the
// first step) and only column 30 of the credit plate. Row 120 is the
// separator. Below it the text page lies over the stars, as the 60th frame
// shows, when the first glyphs of the top rule stand in place.
TEST_F(PictureTest, FirstFrameLaysTheLayersInTheirOrder) {
    ASSERT_EQ(RenderFrame(), DD_OK);
    const Image screen = Pixels(SeamScreenPixels());
    ASSERT_EQ(screen.size(), 640u * 480u);
    Image top(640 * 121, 0);
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 301; ++x) {
            uint8_t from = logo[y * 301 + x];
            int sx = 169 + x;
            bool overFire = sx >= 178 && sx <= 464 && y >= 2 && y <= 101;
            top[y * 640 + sx] = from != 1 ? from : overFire ? 32 : 0;
        }
    for (int y = 0; y < 14; ++y) top[y * 640] = credit[y * 31 + 30];
    for (int x = 0; x < 639; ++x) top[120 * 640 + x] = 246;
    EXPECT_EQ(Image(screen.begin(), screen.begin() + 640 * 121), top);

    for (int frame = 2; frame <= 60; ++frame) ASSERT_EQ(RenderFrame(), DD_OK);
    const Image later = Pixels(SeamScreenPixels());
    const Image writer = Pixels(WriterSurface);
    int stars = 0, text = 0;
    for (int y = 121; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            uint8_t shown = later[y * 640 + x];
            int wx = x - 120, wy = y - 180;
            uint8_t page = wx >= 0 && wx < 400 && wy >= 0 && wy < 300 ? writer[wy * 400 + wx] : 0;
            if (page != 0) {
                ASSERT_EQ(shown, page) << x << "," << y;
                ++text;
            } else {
                ASSERT_TRUE(shown == 0 || (shown >= 246 && shown <= 251)) << x << "," << y << ": " << int(shown);
                stars += shown != 0;
            }
        }
    }
    EXPECT_GT(text, 0) << "the first glyph's top rows";
    EXPECT_GT(stars, 300);
}

// The credit plate through whole frames: it slides in while the intro runs
// and out once it is leaving, whatever else the frame draws.
TEST_F(PictureTest, RunningFramesSlideTheCreditInAndLeavingFramesSlideItOut) {
    auto corner = [] {
        const Image screen = Pixels(SeamScreenPixels());
        Image out;
        for (int y = 0; y < 14; ++y) out.insert(out.end(), screen.begin() + y * 640, screen.begin() + y * 640 + 31);
        return out;
    };
    auto plate = [this](int left) {
        Image out(14 * 31, 0);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; left + x < 31; ++x) out[y * 31 + x] = credit[y * 31 + left + x];
        return out;
    };
    for (int frame = 1; frame <= 35; ++frame) {
        ASSERT_EQ(RenderFrame(), DD_OK);
        ASSERT_EQ(corner(), plate(frame <= 30 ? 31 - frame : 0)) << "running frame " << frame;
    }
    IntroMode = 2;
    for (int frame = 1; frame <= 34; ++frame) {
        ASSERT_EQ(RenderFrame(), DD_OK);
        ASSERT_EQ(corner(), plate(frame <= 31 ? frame - 1 : 31)) << "leaving frame " << frame;
    }
}

// A leaving frame draws every layer a running frame draws, and each effect
// and the writer go on by their step: only the palette and the credit differ.
TEST_F(PictureTest, LeavingFramesDrawEveryLayerAndMoveItOn) {
    for (int frame = 1; frame <= 60; ++frame) ASSERT_EQ(RenderFrame(), DD_OK);
    IntroMode = 2;
    for (int frame = 1; frame <= 20; ++frame) {
        SCOPED_TRACE("leaving frame " + std::to_string(frame));
        const int32_t phaseY = StarPhaseY, lastGlyphY = GlyphRecords[LineLength - 1].y;
        const uint32_t random = RandomState;
        ASSERT_EQ(RenderFrame(), DD_OK);
        EXPECT_EQ(StarPhaseY, (phaseY + 1) & 127);
        EXPECT_NE(RandomState, random);
        EXPECT_EQ(GlyphRecords[LineLength - 1].y, lastGlyphY - 6) << "the top rule's last glyph rises on";
        const Image screen = Pixels(SeamScreenPixels()), writer = Pixels(WriterSurface);
        int logoWrong = 0, fire = 0, pageWrong = 0, text = 0, stars = 0;
        for (int y = 0; y < 107; ++y)
            for (int x = 0; x < 301; ++x) {
                uint8_t from = logo[y * 301 + x], shown = screen[y * 640 + 169 + x];
                if (from != 1) logoWrong += shown != from;
                else fire += shown >= 32 && shown <= 191;
            }
        for (int y = 121; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                uint8_t shown = screen[y * 640 + x];
                int wx = x - 120, wy = y - 180;
                uint8_t page = wx >= 0 && wx < 400 && wy >= 0 && wy < 300 ? writer[wy * 400 + wx] : 0;
                if (page != 0) pageWrong += shown != page, ++text;
                else stars += shown >= 246 && shown <= 251;
            }
        EXPECT_EQ(logoWrong, 0);
        EXPECT_GT(fire, 1000) << "the fire through the logo's open pixels";
        EXPECT_EQ(pageWrong, 0);
        EXPECT_GT(text, 0);
        EXPECT_GT(stars, 100);
    }
}

// IntroMode holds only 0 or 2; a frame in any other mode draws and flips nothing.
TEST_F(PictureTest, FrameOfAnyOtherModeDrawsAndFlipsNothing) {
    FillBack(Background);
    const int flips = SeamFlipCount();
    for (int mode : {1, 3, -1}) {
        IntroMode = mode;
        EXPECT_EQ(RenderFrame(), DD_OK);
    }
    EXPECT_EQ(SeamFlipCount(), flips);
    EXPECT_EQ(FadeCounter, 0);
    EXPECT_EQ(CreditOffset, 30u);
    EXPECT_EQ(Pixels(BackBuffer), Image(640 * 480, Background));
}

// A frame whose Lock fails still moves the stars and the fire on by their
// step, and writes nothing of them anywhere: not on the screen, and not
// through the address of an earlier lock. The first frame fails before any
// lock has succeeded, the third after the second's went through.
TEST_F(PictureTest, FailedLockKeepsTheEffectsStepAndDrawsNothing) {
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const bool fails = frame != 2;
        const Image shownBefore = frame == 1 ? Image() : Pixels(SeamScreenPixels());
        const int32_t phaseX = StarPhaseX, depth = Stars[0].z;
        const uint32_t random = RandomState;
        if (fails) SeamFailCall("Lock", DDERR_SURFACEBUSY);
        ASSERT_EQ(RenderFrame(), DD_OK);
        EXPECT_EQ(StarPhaseX, (phaseX + 1) & 127);
        EXPECT_EQ(Stars[0].z, depth - 2 > 0 ? depth - 2 : 700);
        EXPECT_NE(RandomState, random) << "the fire drew its seeds";
        if (!fails) continue;
        const Image screen = Pixels(SeamScreenPixels());
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                uint8_t v = screen[y * 640 + x];
                bool fire = v >= 32 && v <= 191;
                bool star = v >= 246 && v <= 251 && y != 120;
                ASSERT_FALSE(fire || star) << x << "," << y << ": " << int(v);
            }
        }
        // What was on the screen before the frame is the BackBuffer now, untouched.
        if (frame == 3) {
            EXPECT_EQ(Pixels(BackBuffer), shownBefore);
        }
    }
}

}  // namespace
