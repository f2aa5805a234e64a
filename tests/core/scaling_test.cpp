// The picture's place on outputs of many sizes: the largest 4:3 area that
// fits, centred, at a whole scale where one fills it or leaves at most 12 % of
// its height unused, else sharp with the next whole factor; smaller outputs
// show the whole picture scaled down. And the sharp method's sampling along
// an axis, checked for what the eye sees: every picture pixel covers the same
// width within half an output pixel, and two picture pixels meet in at most one
// softened pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/scaling.h"

namespace {

using platform::PicturePlace;
using platform::ScaleMethod;

struct PlaceCase {
    int width, height;
    PicturePlace want;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

constexpr ScaleMethod Whole = ScaleMethod::Whole;
constexpr ScaleMethod Sharp = ScaleMethod::Sharp;

class PlacePictureTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlacePictureTest, LargestFourByThreeAreaAndMethod) {
    const PlaceCase& c = GetParam();
    PicturePlace got = platform::PlacePicture(c.width, c.height);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.method, c.want.method);
    EXPECT_EQ(got.factor, c.want.factor);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlacePictureTest,
    testing::Values(
        // Whole scales that fill the area or leave little of it.
        PlaceCase{640, 480, {0, 0, 640, 480, Whole, 1}}, PlaceCase{1280, 1024, {0, 32, 1280, 960, Whole, 2}},
        PlaceCase{1920, 1080, {320, 60, 1280, 960, Whole, 2}}, PlaceCase{2560, 1440, {320, 0, 1920, 1440, Whole, 3}},
        PlaceCase{3840, 2160, {640, 120, 2560, 1920, Whole, 4}},
        PlaceCase{7680, 4320, {960, 0, 5760, 4320, Whole, 9}},
        // Either side of 12 % of the height unused: 65 of 545 rows, 66 of 546.
        PlaceCase{1000, 545, {180, 32, 640, 480, Whole, 1}}, PlaceCase{1000, 546, {136, 0, 728, 546, Sharp, 2}},
        // Laptops, a browser window under its bars, old monitors: sharp.
        PlaceCase{1366, 768, {171, 0, 1024, 768, Sharp, 2}}, PlaceCase{1280, 800, {107, 0, 1066, 800, Sharp, 2}},
        PlaceCase{1600, 900, {200, 0, 1200, 900, Sharp, 2}}, PlaceCase{1920, 950, {327, 0, 1266, 950, Sharp, 2}},
        PlaceCase{800, 600, {0, 0, 800, 600, Sharp, 2}}, PlaceCase{1024, 768, {0, 0, 1024, 768, Sharp, 2}},
        PlaceCase{2000, 1100, {267, 0, 1466, 1100, Sharp, 3}},
        // Portrait, and a whole scale that fits only across.
        PlaceCase{1000, 2000, {0, 625, 1000, 750, Sharp, 2}}, PlaceCase{1200, 960, {0, 30, 1200, 900, Sharp, 2}},
        // Smaller than the picture: all of it, scaled down.
        PlaceCase{512, 384, {0, 0, 512, 384, Sharp, 1}}, PlaceCase{600, 400, {33, 0, 533, 400, Sharp, 1}},
        PlaceCase{639, 480, {0, 0, 639, 479, Sharp, 1}}, PlaceCase{1, 1, {0, 0, 1, 0, Sharp, 1}},
        // Nothing to show on.
        PlaceCase{0, 0, {0, 0, 0, 0, Whole, 1}}, PlaceCase{0, 100, {0, 0, 0, 0, Whole, 1}}),
    [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

struct AxisCase {
    int size, pictureSize, factor;
};

void PrintTo(const AxisCase& c, std::ostream* os) {
    *os << c.pictureSize << " to " << c.size << " by " << c.factor;
}

// How much of each picture pixel the output pixels show, in output pixels.
std::vector<double> Coverage(const AxisCase& c) {
    std::vector<double> covered(size_t(c.pictureSize), 0.0);
    for (int i = 0; i < c.size; ++i) {
        platform::SharpTap tap = platform::SharpSample(i, c.size, c.pictureSize, c.factor);
        covered[size_t(tap.first)] += (256 - tap.weight) / 256.0;
        if (tap.weight) covered[size_t(tap.first) + 1] += tap.weight / 256.0;
    }
    return covered;
}

class SharpSampleTest : public testing::TestWithParam<AxisCase> {};

TEST_P(SharpSampleTest, EveryPixelTheSameSizeWithinOneAndOnlyEdgesSoftened) {
    const AxisCase& c = GetParam();
    double scale = double(c.size) / c.pictureSize;
    std::vector<double> covered = Coverage(c);
    auto [least, most] = std::minmax_element(covered.begin(), covered.end());
    // Within half an output pixel of each other and of the scale, where
    // nearest neighbour alone makes them whole pixels apart (1, 2, 1, 2).
    EXPECT_LE(*most - *least, 0.5) << "pixel " << least - covered.begin() << " covers " << *least << ", pixel "
                                   << most - covered.begin() << " " << *most;
    EXPECT_NEAR(*least, scale, 0.5);
    EXPECT_NEAR(*most, scale, 0.5);

    double before = -1;
    int softenedPair = -1;  // the picture pixel the last output pixel mixed with the next, -1: none
    for (int i = 0; i < c.size; ++i) {
        platform::SharpTap tap = platform::SharpSample(i, c.size, c.pictureSize, c.factor);
        ASSERT_GE(tap.first, 0);
        ASSERT_LT(tap.first + (tap.weight ? 1 : 0), c.pictureSize) << "output pixel " << i;
        double at = tap.first + tap.weight / 256.0;
        EXPECT_GE(at, before) << "output pixel " << i << " goes back";
        before = at;
        // Scaled up by at least 2, two picture pixels meet in at most one
        // softened output pixel: no blur across a whole pixel.
        if (c.factor >= 2 && tap.weight) {
            EXPECT_NE(tap.first, softenedPair) << "output pixel " << i;
        }
        softenedPair = tap.weight ? tap.first : -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, SharpSampleTest,
                         testing::Values(AxisCase{1024, 640, 2}, AxisCase{768, 480, 2}, AxisCase{800, 640, 2},
                                         AxisCase{1066, 640, 2}, AxisCase{950, 480, 2}, AxisCase{1100, 480, 3},
                                         AxisCase{1466, 640, 3}, AxisCase{4479, 640, 7}, AxisCase{512, 640, 1},
                                         AxisCase{400, 480, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.pictureSize) + "_to_" +
                                    std::to_string(info.param.size);
                         });

// At a whole scale every output pixel shows one picture pixel, unmixed:
// pixel-exact nearest neighbour.
TEST(SharpSample, WholeScaleIsNearestNeighbour) {
    for (int factor : {1, 2, 3, 4}) {
        for (int pictureSize : {640, 480}) {
            int wrong = 0;
            for (int i = 0; i < pictureSize * factor; ++i) {
                platform::SharpTap tap = platform::SharpSample(i, pictureSize * factor, pictureSize, factor);
                wrong += tap.first != i / factor || tap.weight != 0;
            }
            EXPECT_EQ(wrong, 0) << pictureSize << " by " << factor;
        }
    }
}

}  // namespace
