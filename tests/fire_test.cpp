// The fire and the random generator, driven with the BackBuffer replaced by
// a plain 640x480 byte buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "effects/effects.h"

namespace {

// Written by none of the effects, so any other value was put there by the fire.
constexpr uint8_t Untouched = 0;

std::array<uint8_t, ScreenWidth * ScreenHeight> Screen;

uint8_t PixelAt(int x, int y) {
    return Screen[ScreenWidth * y + x];
}

int32_t& Cell(int row, int column) {
    return FireGrid[row * FireColumns + column];
}

int32_t Cooled(int32_t value) {
    return value > 34 ? value - 3 : value;
}

bool InFireArea(int x, int y) {
    return x >= 178 && x <= 464 && y >= 2 && y <= 101;
}

// The generator's recurrence, worked independently of NextRandom.
uint32_t AdvanceState(uint32_t state) {
    return static_cast<uint32_t>((uint64_t{state} * 214013u + 2531011u) % (uint64_t{1} << 32));
}

class FireTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen.fill(Untouched);
        LockDesc.lpSurface = Screen.data();
        RandomState = 1;
        InitFire();
    }
};

TEST(RandomTest, StartsFromStateOneWithTheKnownSequence) {
    // Nothing in this process has drawn yet.
    EXPECT_EQ(RandomState, 1u);
    const int32_t first[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145};
    for (int32_t expected : first) {
        EXPECT_EQ(NextRandom(), expected);
    }
}

TEST(RandomTest, StateWrapsModulo2To32AndDrawIsBits16To30) {
    const uint32_t states[] = {0u, 1u, 2745024u, 0x7FFFFFFFu, 0x80000000u, 0xFFFF0000u, 0xFFFFFFFFu};
    for (uint32_t start : states) {
        RandomState = start;
        uint32_t expectedState = AdvanceState(start);
        int32_t draw = NextRandom();
        EXPECT_EQ(RandomState, expectedState) << "from " << start;
        EXPECT_EQ(draw, static_cast<int32_t>((expectedState >> 16) & 32767u)) << "from " << start;
        EXPECT_GE(draw, 0);
        EXPECT_LE(draw, 32767);
    }
}

TEST_F(FireTest, FirstStepDraws32OverTheWholeAreaAndNothingElse) {
    DrawFire();
    int written = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            if (InFireArea(x, y)) {
                ASSERT_EQ(PixelAt(x, y), 32) << x << "," << y;
            } else {
                ASSERT_EQ(PixelAt(x, y), Untouched) << x << "," << y;
            }
            written += PixelAt(x, y) != Untouched;
        }
    }
    EXPECT_EQ(written, 287 * 100);
}

// Seed rows after one step from a given generator state. From state 1 the
// draws are 41 18467 6334 26500 19169 15724 11478 29358 ...: 41 % 10 = 1 starts
// a run of 18467 % 160 + 32 = 99, 6334 % 10 = 4 a run of 132, 19169 % 10 = 9
// keeps it, and so on. One draw later, 18467 % 10 = 7 leaves column 0 at 32.
TEST_F(FireTest, SeedRowsHoldRunsDrawnFromTheGenerator) {
    struct Case {
        uint32_t state;
        int32_t seeds[8];
    };
    const Case cases[] = {
        {1u, {99, 132, 132, 150, 150, 176, 176, 176}},
        {2745024u, {32, 132, 132, 150, 150, 176, 176, 176}},
    };
    for (const Case& c : cases) {
        InitFire();
        Cell(101, 0) = 150;
        Cell(102, 0) = 150;
        SeedValue = 150;  // a step always starts its runs from 32
        RandomState = c.state;
        DrawFire();
        for (int column = 0; column < 8; ++column) {
            EXPECT_EQ(Cell(101, column), c.seeds[column]) << "state " << c.state << " column " << column;
            EXPECT_EQ(Cell(102, column), c.seeds[column]) << "state " << c.state << " column " << column;
        }
    }
}

TEST_F(FireTest, SeedsAppearInRow101OnTheSecondStep) {
    DrawFire();
    std::vector<int32_t> seeds(&Cell(101, 0), &Cell(101, 0) + FireColumns);
    ASSERT_EQ(seeds[1], 132);  // column 1 from state 1, as above
    Screen.fill(Untouched);
    DrawFire();
    for (int column = 1; column <= 287; ++column) {
        EXPECT_EQ(PixelAt(column + 177, 101), Cooled(seeds[column])) << "column " << column;
        EXPECT_EQ(PixelAt(column + 177, 100), 32) << "column " << column;
    }
}

TEST_F(FireTest, CellsAbove34LoseThreeWhenDrawn) {
    const int32_t cases[][2] = {{32, 32}, {33, 33}, {34, 34}, {35, 32}, {36, 33}, {100, 97}, {191, 188}};
    for (const auto& c : cases) {
        InitFire();
        Cell(60, 200) = c[0];
        DrawFire();
        EXPECT_EQ(PixelAt(377, 60), c[1]) << "cell " << c[0];
    }
}

// One hot cell of 100 around the cell that writes (49, 101): the left
// neighbour has already cooled to 97 when it is read, the centre, the right
// neighbour and the cell below have not. Uncooled, 100 + 3 * 32 = 196 gives
// 49; cooled, 193 gives 48. Column 0 is never processed, so a hot seed there
// is read as it is.
TEST_F(FireTest, SpreadReadsNeighboursInTheInPlaceOrder) {
    struct Case {
        const char* name;
        int hotRow, hotColumn;
        int row, column;  // the cell written by the spread
        int32_t expected;
    };
    const Case cases[] = {
        {"left, already cooled", 50, 100, 49, 101, 48},
        {"centre, not yet cooled", 50, 101, 49, 101, 49},
        {"right, not yet cooled", 50, 102, 49, 101, 49},
        {"below, not yet cooled", 51, 101, 49, 101, 49},
        {"left at the first group edge", 2, 16, 1, 17, 48},
        {"left across the last groups", 10, 284, 9, 285, 48},
        {"left in the last columns", 10, 285, 9, 286, 48},
        {"right of the last column", 10, 288, 9, 287, 49},
        {"seed in column 0", 101, 0, 100, 1, 49},
    };
    for (const Case& c : cases) {
        InitFire();
        Cell(c.hotRow, c.hotColumn) = 100;
        Screen.fill(Untouched);
        DrawFire();
        EXPECT_EQ(Cell(c.row, c.column), c.expected) << c.name;
        // The row was drawn before its new value arrived, and shows it next step.
        EXPECT_EQ(PixelAt(c.column + 177, c.row), c.row >= 2 ? 32 : Untouched) << c.name;
        if (c.row >= 2) {
            Screen.fill(Untouched);
            DrawFire();
            EXPECT_EQ(PixelAt(c.column + 177, c.row), Cooled(c.expected)) << c.name;
        }
    }
}

// The step one cell at a time, exactly in the order of the effect, on a copy.
void ReferenceStep(std::vector<int32_t>& grid, std::vector<uint8_t>& screen, uint32_t& state) {
    auto at = [&grid](int r, int c) -> int32_t& { return grid[r * FireColumns + c]; };
    for (int r = 2; r < 102; ++r) {
        for (int c = 1; c < 288; ++c) {
            at(r - 1, c) = (at(r, c - 1) + at(r, c) + at(r, c + 1) + at(r + 1, c)) >> 2;
            if (at(r, c) > 34) {
                at(r, c) -= 3;
            }
            screen[ScreenWidth * r + c + 177] = static_cast<uint8_t>(at(r, c));
        }
    }
    auto draw = [&state]() {
        state = AdvanceState(state);
        return static_cast<int32_t>((state >> 16) & 32767u);
    };
    int32_t seed = 32;
    for (int c = 0; c < FireColumns; ++c) {
        if (draw() % 10 < 5) {
            seed = draw() % 160 + 32;
        }
        at(101, c) = seed;
        at(102, c) = seed;
    }
}

TEST_F(FireTest, MatchesTheCellByCellStep) {
    std::vector<int32_t> grid(FireGrid, FireGrid + FireRows * FireColumns);
    std::vector<uint8_t> screen(Screen.begin(), Screen.end());
    uint32_t state = RandomState;
    for (int step = 0; step < 400; ++step) {
        DrawFire();
        ReferenceStep(grid, screen, state);
        ASSERT_TRUE(std::equal(grid.begin(), grid.end(), FireGrid)) << "grid after step " << step;
        ASSERT_TRUE(std::equal(screen.begin(), screen.end(), Screen.begin())) << "pixels after step " << step;
        ASSERT_EQ(RandomState, state) << "draws in step " << step;
    }
}

// The first rule a step broke, or "" when it kept them all. Plain loops and one
// assertion a step keep the 3000 steps quick in a build with sanitizers.
std::string BrokenRule(const std::vector<int32_t>& previousSeeds) {
    int written = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            uint8_t pixel = PixelAt(x, y);
            bool inArea = InFireArea(x, y);
            if (!inArea && pixel != Untouched) return "written outside the area at " + std::to_string(x) + "," + std::to_string(y);
            if (inArea && (pixel < 32 || pixel > 191))
                return "value " + std::to_string(pixel) + " at " + std::to_string(x) + "," + std::to_string(y);
            written += inArea;
        }
    }
    if (written != 28700) return std::to_string(written) + " pixels written";
    for (int column = 1; column <= 287; ++column)
        if (PixelAt(column + 177, 101) != Cooled(previousSeeds[column]))
            return "row 101 does not show the last seeds at column " + std::to_string(column);
    for (int row = 1; row <= 100; ++row)
        if (Cell(row, 0) != 32 || Cell(row, 288) != 32) return "edge column changed in row " + std::to_string(row);
    for (int column = 0; column < FireColumns; ++column)
        if (Cell(101, column) != Cell(102, column)) return "seed rows differ at column " + std::to_string(column);
    for (int32_t cell : FireGrid)
        if (cell < 32 || cell > 191) return "cell value " + std::to_string(cell);
    return "";
}

TEST_F(FireTest, InvariantsHoldOverThousandsOfSteps) {
    std::vector<int32_t> previousSeeds(&Cell(101, 0), &Cell(101, 0) + FireColumns);
    for (int step = 0; step < 3000; ++step) {
        Screen.fill(Untouched);
        DrawFire();
        ASSERT_EQ(BrokenRule(previousSeeds), "") << "step " << step;
        previousSeeds.assign(&Cell(101, 0), &Cell(101, 0) + FireColumns);
    }
}

}  // namespace
