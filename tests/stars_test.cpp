// The starfield and its sine table, driven with the BackBuffer replaced by a
// plain 640x480 byte buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "effects/effects.h"

namespace {

constexpr uint8_t Untouched = 0;

// The screen with a few spare rows either side, so that a stray write past
// its edges shows up too.
constexpr int GuardRows = 4;
std::array<uint8_t, ScreenWidth * (ScreenHeight + 2 * GuardRows)> Screen;

void AttachScreen() {
    Screen.fill(Untouched);
    LockDesc.lpSurface = Screen.data() + ScreenWidth * GuardRows;
}

struct Pixel {
    int x, y, colour;
};

std::vector<Pixel> WrittenPixels() {
    std::vector<Pixel> pixels;
    for (int y = -GuardRows; y < ScreenHeight + GuardRows; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            uint8_t value = Screen[ScreenWidth * (y + GuardRows) + x];
            if (value != Untouched) {
                pixels.push_back({x, y, value});
            }
        }
    }
    return pixels;
}

// A star at depth 1 and x 250 projects far right of the screen.
void ParkStars() {
    for (Star& star : Stars) {
        star = {250, 250, 1};
    }
}

class StarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachScreen();
        BuildSineTable(SineTableSize, 56, SineTable);
        StarPhaseX = 32;
        StarPhaseY = 0;
        ParkStars();
    }

    // Draws one frame with only star 0 in view; returns what it plotted.
    std::vector<Pixel> DrawOnly(Star star) {
        Screen.fill(Untouched);
        ParkStars();
        Stars[0] = star;
        DrawStars();
        return WrittenPixels();
    }
};

TEST(StarsStartTest, PhasesStartAt32And0) {
    EXPECT_EQ(StarPhaseX, 32);
    EXPECT_EQ(StarPhaseY, 0);
}

TEST(SineTableTest, HoldsTheKnownEntries) {
    int32_t table[SineTableSize];
    BuildSineTable(SineTableSize, 56, table);
    const int32_t known[][2] = {{0, 58}, {28, 111}, {29, 111}, {30, 111}, {31, 111}, {32, 111},
                                {33, 111}, {34, 111}, {63, 56}, {64, 53}, {92, 0}, {93, 0},
                                {94, 0}, {95, 0}, {96, 0}, {97, 0}, {98, 0}, {127, 55}};
    for (const auto& k : known) {
        EXPECT_EQ(table[k[0]], k[1]) << "entry " << k[0];
    }
    for (int i = 0; i < SineTableSize; ++i) {
        EXPECT_GE(table[i], 0) << "entry " << i;
        EXPECT_LE(table[i], 111) << "entry " << i;
    }
}

// The same recurrence in single precision reaches 112 at entry 31, which the
// table must never hold: the scales would run to 262.
TEST(SineTableTest, DoublePrecisionKeepsEntry31Below112) {
    float step = 6.2831f / 128;
    float angle = 0.0f;
    int32_t single[32];
    for (int i = 0; i < 32; ++i) {
        angle += step;
        single[i] = static_cast<int32_t>(56 * (std::sin(angle) + 1.0f));
    }
    ASSERT_EQ(single[31], 112);

    int32_t table[SineTableSize];
    BuildSineTable(SineTableSize, 56, table);
    EXPECT_EQ(table[31], 111);
}

TEST(SineTableTest, WritesExactlyCountEntries) {
    const int32_t counts[] = {-128, -1, 0, 1, 5};
    for (int32_t count : counts) {
        int32_t table[8];
        std::fill(std::begin(table), std::end(table), -7);
        BuildSineTable(count, 56, table);
        for (int i = 0; i < 8; ++i) {
            if (i < count) {
                EXPECT_NE(table[i], -7) << "count " << count << " entry " << i;
            } else {
                EXPECT_EQ(table[i], -7) << "count " << count << " entry " << i;
            }
        }
    }
    // One entry: the angle is the whole step, 6.2831, just short of a turn.
    int32_t one;
    BuildSineTable(1, 56, &one);
    EXPECT_EQ(one, static_cast<int32_t>(56 * (std::sin(6.2831) + 1.0)));
}

TEST(InitStarsTest, PlacesStarsFromTheFirst2100Draws) {
    RandomState = 1;
    InitStars();
    // x from 41 % 501 - 249, y from 18467 % 501 - 249, z from 6334 % 701 + 1, then on.
    EXPECT_EQ(Stars[0].x, -208);
    EXPECT_EQ(Stars[0].y, 182);
    EXPECT_EQ(Stars[0].z, 26);
    EXPECT_EQ(Stars[1].x, 199);
    EXPECT_EQ(Stars[1].y, -118);
    EXPECT_EQ(Stars[1].z, 303);
    uint32_t state = 1;
    for (int i = 0; i < 3 * StarCount; ++i) {
        state = state * 214013u + 2531011u;
    }
    EXPECT_EQ(RandomState, state);
    for (const Star& star : Stars) {
        EXPECT_GE(star.x, -249);
        EXPECT_LE(star.x, 251);
        EXPECT_GE(star.y, -249);
        EXPECT_LE(star.y, 251);
        EXPECT_GE(star.z, 1);
        EXPECT_LE(star.z, 701);
    }
}

// First frame: scales SineTable[32] + 150 = 261 and SineTable[0] + 150 = 208,
// centre (320, 300), quotients truncated toward zero, bounds strict.
TEST_F(StarsTest, ProjectsTheFirstFrameOntoTheLowerArea) {
    struct Case {
        const char* name;
        Star star;
        bool plotted;
        int x, y, colour;
    };
    const Case cases[] = {
        {"centre", {0, 0, 500}, true, 320, 300, 249},
        {"scales 261 and 208", {100, 60, 100}, true, 581, 424, 246},
        {"negative quotients truncate up", {-100, -100, 353}, true, 247, 242, 248},
        {"sy -179.6 gives 121, not 120", {0, -19, 22}, true, 320, 121, 246},
        {"z 1 uses the whole scale", {1, 0, 1}, true, 581, 300, 246},
        {"z 2 halves it", {0, 1, 2}, true, 320, 404, 246},
        {"x 251 before it wraps", {251, 0, 700}, true, 413, 300, 251},
        {"y 251 before it wraps", {0, 251, 700}, true, 320, 374, 251},
        {"sx 1", {-11, 0, 9}, true, 1, 300, 246},
        {"sx 639", {11, 0, 9}, true, 639, 300, 246},
        {"sy 479", {0, 19, 22}, true, 320, 479, 246},
        {"sx 0", {-27, 0, 22}, false, 0, 0, 0},
        {"sx 640", {27, 0, 22}, false, 0, 0, 0},
        {"sx 641", {250, 0, 203}, false, 0, 0, 0},
        {"sy 120", {0, -13, 15}, false, 0, 0, 0},
        {"sy 480", {0, 13, 15}, false, 0, 0, 0},
        {"far left and above", {-249, -249, 1}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StarPhaseX = 32;
        StarPhaseY = 0;
        std::vector<Pixel> pixels = DrawOnly(c.star);
        if (!c.plotted) {
            EXPECT_TRUE(pixels.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(pixels.size(), 1u) << c.name;
        EXPECT_EQ(pixels[0].x, c.x) << c.name;
        EXPECT_EQ(pixels[0].y, c.y) << c.name;
        EXPECT_EQ(pixels[0].colour, c.colour) << c.name;
    }
}

TEST_F(StarsTest, ColourFollowsDepthBeforeTheMove) {
    const int32_t cases[][2] = {{1, 246},   {139, 246}, {140, 247}, {279, 247}, {280, 248}, {419, 248},
                                {420, 249}, {559, 249}, {560, 250}, {699, 250}, {700, 251}, {701, 251}};
    for (const auto& c : cases) {
        std::vector<Pixel> pixels = DrawOnly({0, 0, c[0]});
        ASSERT_EQ(pixels.size(), 1u) << "z " << c[0];
        EXPECT_EQ(pixels[0].x, 320);
        EXPECT_EQ(pixels[0].y, 300);
        EXPECT_EQ(pixels[0].colour, c[1]) << "z " << c[0];
    }
}

TEST_F(StarsTest, DepthFallsByTwoAndJumpsBackTo700) {
    const int32_t cases[][2] = {{701, 699}, {700, 698}, {4, 2}, {3, 1}, {2, 700}, {1, 700}};
    for (const auto& c : cases) {
        DrawOnly({0, 0, c[0]});
        EXPECT_EQ(Stars[0].z, c[1]) << "z " << c[0];
    }
}

TEST_F(StarsTest, OnlyAStartingValueOf251Wraps) {
    const int32_t cases[][4] = {
        {251, 251, -250, -250}, {251, 0, -250, 0}, {-249, 251, -249, -250}, {250, -249, 250, -249}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        DrawOnly({c[0], c[1], 600});
        EXPECT_EQ(Stars[0].x, c[2]) << c[0] << "," << c[1];
        EXPECT_EQ(Stars[0].y, c[3]) << c[0] << "," << c[1];
    }
}

// The second frame projects the wrapped x with SineTable[33] + 150 = 261:
// -65250 / 698 = -93.5, truncated to -93.
TEST_F(StarsTest, StarPlacedAt251MovesToMinus250AfterItsFirstFrame) {
    std::vector<Pixel> first = DrawOnly({251, 0, 700});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].x, 413);
    Star moved = Stars[0];
    EXPECT_EQ(moved.x, -250);
    std::vector<Pixel> second = DrawOnly(moved);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].x, 227);
    EXPECT_EQ(second[0].y, 300);
    EXPECT_EQ(second[0].colour, 250);
}

TEST_F(StarsTest, PhasesAdvanceTogetherAndWrapAt128) {
    const int32_t cases[][4] = {{32, 0, 33, 1}, {127, 95, 0, 96}, {0, 127, 1, 0}, {127, 127, 0, 0}};
    for (const auto& c : cases) {
        StarPhaseX = c[0];
        StarPhaseY = c[1];
        DrawStars();
        EXPECT_EQ(StarPhaseX, c[2]) << c[0] << "," << c[1];
        EXPECT_EQ(StarPhaseY, c[3]) << c[0] << "," << c[1];
    }
}

// Each frame's scales come from the phases at its start: a star at x 1, z 1
// sits at 320 + the horizontal scale, one at y -1, z 2 at 300 - half the
// vertical one.
TEST_F(StarsTest, ScalesFollowTheSineTableFrameByFrame) {
    for (int frame = 0; frame < 3 * SineTableSize; ++frame) {
        int32_t scaleX = SineTable[StarPhaseX] + 150;
        int32_t scaleY = SineTable[StarPhaseY] + 150;
        Screen.fill(Untouched);
        ParkStars();
        Stars[0] = {1, 0, 1};
        Stars[1] = {0, -1, 2};
        DrawStars();
        std::vector<Pixel> pixels = WrittenPixels();
        ASSERT_EQ(pixels.size(), 2u) << "frame " << frame;
        EXPECT_EQ(pixels[0].y, 300 - scaleY / 2) << "frame " << frame;
        EXPECT_EQ(pixels[1].x, 320 + scaleX) << "frame " << frame;
        EXPECT_GE(scaleX, 150);
        EXPECT_LE(scaleX, 261);
    }
}

// The first rule a frame broke, or "" when it kept them all. Plain loops and
// one assertion a frame keep the 3000 frames quick under the sanitizers.
std::string BrokenStarRule(bool beforeDraw) {
    for (const Star& star : Stars) {
        if (star.z < 1 || star.z > 701) return "depth " + std::to_string(star.z);
        if (beforeDraw) continue;
        if (star.x < -250 || star.x > 250 || star.y < -250 || star.y > 250)
            return "position " + std::to_string(star.x) + "," + std::to_string(star.y);
    }
    if (beforeDraw) return "";
    for (int y = -GuardRows; y < ScreenHeight + GuardRows; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            uint8_t value = Screen[ScreenWidth * (y + GuardRows) + x];
            if (value == Untouched) continue;
            if (x <= 0 || y <= 120 || y >= ScreenHeight || value < 246 || value > 251)
                return "pixel " + std::to_string(value) + " at " + std::to_string(x) + "," + std::to_string(y);
        }
    }
    if (StarPhaseX < 0 || StarPhaseX >= SineTableSize || StarPhaseX != ((StarPhaseY + 32) & 127))
        return "phases " + std::to_string(StarPhaseX) + "," + std::to_string(StarPhaseY);
    return "";
}

TEST(StarfieldRunTest, InvariantsHoldOverThousandsOfFrames) {
    AttachScreen();
    BuildSineTable(SineTableSize, 56, SineTable);
    RandomState = 1;
    InitStars();
    for (int frame = 0; frame < 3000; ++frame) {
        ASSERT_EQ(BrokenStarRule(true), "") << "frame " << frame;
        Screen.fill(Untouched);
        DrawStars();
        ASSERT_EQ(BrokenStarRule(false), "") << "frame " << frame;
    }
}

}  // namespace
