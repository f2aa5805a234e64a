// The text writer: how lines are laid out, the shipped pages, and the typing,
// holding and scrolling of pages on real surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "tests/surface_pixels.h"
#include "writer/pages_check.h"
#include "writer/writer.h"

namespace {

void ResetWriter(const char* text) {
    TextSource = text;
    TextCursor = 0;
    LineLength = 0;
    LineY = 0;
    WriterPhase = Typing;
    HoldFrames = 0;
    ScrollOffset = 0;
    WriterRect = RECT{0, 0, 400, 300};
    for (GlyphRecord& record : GlyphRecords) record = GlyphRecord{-1, -1, -1};
}

// The characters of the current line, read back from the records.
std::string CurrentLine() {
    std::string line;
    for (int32_t i = 0; i < LineLength; ++i) line += static_cast<char>(GlyphRecords[i].glyph + 32);
    return line;
}

// ---------------------------------------------------------------------------
// Layout of one line

struct LayoutCase {
    const char* name;
    const char* text;
    int32_t cursor;  // where the line starts in the text
    int32_t length;
    std::vector<GlyphRecord> entries;  // the characters, then the mark
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, PlacesEachCharacterAndItsMark) {
    const LayoutCase& c = GetParam();
    ResetWriter(c.text);
    TextCursor = c.cursor;
    LayoutNextLine();
    EXPECT_EQ(LineLength, c.length);
    EXPECT_EQ(TextCursor, c.cursor + static_cast<int32_t>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(GlyphRecords[i].x, c.entries[i].x);
        EXPECT_EQ(GlyphRecords[i].y, c.entries[i].y);
        EXPECT_EQ(GlyphRecords[i].glyph, c.entries[i].glyph);
    }
    // Entries past the mark keep what they held.
    if (c.entries.size() < GlyphRecordCount) {
        EXPECT_EQ(GlyphRecords[c.entries.size()].glyph, -1);
    }
}

constexpr int32_t G(char ch) { return static_cast<signed char>(ch) - 32; }

INSTANTIATE_TEST_SUITE_P(
    Lines, LayoutTest,
    ::testing::Values(
        // Spaces start at 300 and do not push the later letters down.
        LayoutCase{"SpaceDoesNotDelay", "AB CD+", 0, 5,
                   {{0, 300, G('A')}, {11, 312, G('B')}, {22, 300, 0}, {33, 324, G('C')}, {44, 336, G('D')},
                    {55, 348, G('+')}}},
        LayoutCase{"LeadingSpaces", "  X  Y$", 0, 6,
                   {{0, 300, 0}, {11, 300, 0}, {22, 300, G('X')}, {33, 300, 0}, {44, 300, 0}, {55, 312, G('Y')},
                    {66, 324, G('$')}}},
        LayoutCase{"EmptyLine", "+AB}", 0, 0, {{0, 300, G('+')}}},
        LayoutCase{"SecondLineOfText", "AB+CD}", 3, 2, {{0, 300, G('C')}, {11, 312, G('D')}, {22, 324, G('}')}}},
        // Characters without a cell keep their column and still delay the next letter.
        LayoutCase{"CharactersWithoutCell", "A\xC9z}", 0, 3,
                   {{0, 300, G('A')}, {11, 312, -55 - 32}, {22, 324, G('z')}, {33, 336, G('}')}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Without a mark the layout stops after the 38th character, inside the table.
TEST(Layout, LineWithoutMarkStopsAtTheLastRecord) {
    static const char text[] = "0123456789012345678901234567890123456789+";
    ResetWriter(text);
    LayoutNextLine();
    EXPECT_EQ(LineLength, GlyphRecordCount);
    EXPECT_EQ(TextCursor, GlyphRecordCount);
    EXPECT_EQ(GlyphRecords[GlyphRecordCount - 1].x, 11 * 37);
    EXPECT_EQ(GlyphRecords[GlyphRecordCount - 1].glyph, G('7'));
}

// ---------------------------------------------------------------------------
// The shipped text

TEST(ShippedPages, FourPagesOfFifteenLinesFramedByRules) {
    ResetWriter(TextPages);
    const std::string rule(36, '-');
    const char pageMarks[4] = {'$', '$', '$', '}'};
    for (int page = 0; page < 4; ++page) {
        int textLines = 0;
        for (int line = 0; line < 15; ++line) {
            SCOPED_TRACE("page " + std::to_string(page) + " line " + std::to_string(line));
            LayoutNextLine();
            const std::string text = CurrentLine();
            const char mark = static_cast<char>(GlyphRecords[LineLength].glyph + 32);
            EXPECT_EQ(mark, line == 14 ? pageMarks[page] : '+');
            if (line == 0 || line == 14) {
                EXPECT_EQ(text, rule);
            } else if (!text.empty()) {
                ++textLines;
                EXPECT_GE(text.size(), 13u);
                EXPECT_LE(text.size(), 36u);
                EXPECT_NE(text.back(), ' ');
            }
        }
        if (page == 2) {
            EXPECT_EQ(textLines, 0) << "the third page is blank";
        } else {
            EXPECT_GT(textLines, 0);
        }
    }
    EXPECT_EQ(TextPages[TextCursor], '\0') << "nothing follows the last page";
}

// ---------------------------------------------------------------------------
// Typing, holding and scrolling on the real surfaces

constexpr int WriterW = 400;
constexpr int WriterH = 300;
using Image = std::vector<uint8_t>;  // WriterW x WriterH or 640 x 480, row after row

// The test font: every pixel of every cell is non-zero and tells the cell,
// row and column it came from, so a copied row, a space's cell or a mark drawn
// by mistake shows on the surface.
uint8_t FontPixel(int32_t glyph, int column, int row) {
    return static_cast<uint8_t>(1 + (glyph * 37 + row * 11 + column * 3) % 250);
}

// What a glyph at (x, y) leaves on a cleared surface: its top rows, as many
// as fit above the bottom edge; nothing for a character without a cell.
void DrawExpected(Image& image, int x, int y, int32_t glyph) {
    if (glyph < 0 || glyph >= 60) return;
    for (int row = 0; row < 15 && y + row < WriterH; ++row)
        for (int column = 0; column < 10; ++column) image[(y + row) * WriterW + x + column] = FontPixel(glyph, column, row);
}

void DrawExpectedLine(Image& image, const char* text, int y) {
    for (int column = 0; text[column]; ++column) DrawExpected(image, 11 * column, y, G(text[column]));
}

class WriterSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SeamSetFastMode(true);
        ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        ASSERT_EQ(FontSurface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        ASSERT_EQ(desc.dwWidth, 600u);
        auto* bytes = static_cast<uint8_t*>(desc.lpSurface);
        for (int row = 0; row < 15; ++row)
            for (int x = 0; x < 600; ++x) bytes[row * desc.lPitch + x] = FontPixel(x / 10, x % 10, row);
        FontSurface->Unlock(nullptr);
    }

    // The writer as InitIntro leaves it, on the given text.
    static void StartText(const char* text) {
        ResetWriter(text);
        ClearWriter();
        LayoutNextLine();
    }

    static void RunFrames(int frames) {
        for (int i = 0; i < frames; ++i) DrawWriter();
    }

    static void FillBack(uint8_t index) {
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = index;
        ASSERT_EQ(BackBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    }
};

// Rising glyphs: a glyph below row 285 shows only the rows above the bottom edge.
struct RowsCase {
    int32_t startY;
    int32_t y;     // after one frame
    int32_t rows;  // of the cell on the surface
};

TEST_F(WriterSurfaceTest, RisingGlyphShowsOnlyTheRowsAboveTheBottomEdge) {
    const RowsCase cases[] = {{300, 294, 6}, {296, 290, 10}, {292, 286, 14}, {291, 285, 15}, {306, 300, 0}};
    for (const RowsCase& c : cases) {
        SCOPED_TRACE("from y " + std::to_string(c.startY));
        StartText("AB+CD}");
        GlyphRecords[0].y = c.startY;
        GlyphRecords[1].y = 400;  // out of the way
        DrawWriter();
        ASSERT_EQ(GlyphRecords[0].y, c.y);
        const Image writer = Pixels(WriterSurface);
        int shown = 0;
        for (int row = 0; row < WriterH; ++row) {
            for (int column = 0; column < 10; ++column) {
                const int cellRow = row - c.y;
                const bool inGlyph = cellRow >= 0 && cellRow < c.rows;
                ASSERT_EQ(writer[row * WriterW + column], inGlyph ? FontPixel(G('A'), column, cellRow) : 0)
                    << "row " << row << " column " << column;
                shown += inGlyph && column == 0;
            }
        }
        EXPECT_EQ(shown, c.rows);
    }
}

// Where the writer stands after a number of frames from the start of a text.
struct TimingCase {
    const char* name;
    const char* text;
    int frames;
    int32_t lineY;
    int32_t phase;
    int entry;  // -1: no entry checked
    char glyph;
    int32_t y;
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

// Line 0 takes 56 frames ("D" starts at 336); the empty line costs frame 57;
// "EF" at LineY 32 completes on frame 104 (F: 280 pixels from 312); 500
// frames of holding (105 to 604), 100 of sliding (605 to 704), the reset on
// 705; "GH" completes on frame 757 (H: 312 pixels), and after its hold and
// slide the text starts again on frame 1359.
constexpr char TimingText[] = "AB CD+" "+" "EF$" "GH}";
static_assert(FindPageTextFault(TimingText) == PageTextKept);

class WriterTimingTest : public WriterSurfaceTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(WriterTimingTest, StandsWhereTheFrameCountPutsIt) {
    const TimingCase& c = GetParam();
    StartText(c.text);
    RunFrames(c.frames);
    EXPECT_EQ(LineY, c.lineY);
    EXPECT_EQ(WriterPhase, c.phase);
    if (c.entry >= 0) {
        EXPECT_EQ(GlyphRecords[c.entry].glyph, G(c.glyph));
        EXPECT_EQ(GlyphRecords[c.entry].y, c.y);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WriterTimingTest,
    ::testing::Values(TimingCase{"RuleFirstFrame", TextPages, 1, 0, Typing, 0, '-', 294},
                      TimingCase{"RuleFirstGlyphOneFrameShort", TextPages, 49, 0, Typing, 0, '-', 6},
                      TimingCase{"RuleFirstGlyphInPlace", TextPages, 50, 0, Typing, 0, '-', 0},
                      TimingCase{"RuleLastGlyphOneFrameShort", TextPages, 119, 0, Typing, 35, '-', 6},
                      TimingCase{"RuleCompleteOn120", TextPages, 120, 16, Typing, -1, 0, 0},
                      TimingCase{"SpaceArrivesWithTheFirstLetter", TimingText, 50, 0, Typing, 2, ' ', 0},
                      TimingCase{"LastLetterOneFrameShort", TimingText, 55, 0, Typing, 4, 'D', 6},
                      TimingCase{"LineComplete", TimingText, 56, 16, Typing, 0, '+', 300},
                      TimingCase{"EmptyLineCostsOneFrame", TimingText, 57, 32, Typing, 0, 'E', 300},
                      TimingCase{"LineAfterTheEmptyOneRises", TimingText, 58, 32, Typing, 0, 'E', 294},
                      TimingCase{"PageOneFrameShort", TimingText, 103, 32, Typing, 1, 'F', 36},
                      TimingCase{"PageCompleteNextLineWaits", TimingText, 104, 48, Holding, 0, 'G', 300},
                      TimingCase{"StillHolding", TimingText, 603, 48, Holding, 0, 'G', 300},
                      TimingCase{"HoldEnds", TimingText, 604, 48, ScrollingOut, 0, 'G', 300},
                      TimingCase{"LastSlide", TimingText, 704, 48, ScrollingOut, 0, 'G', 300},
                      TimingCase{"Reset", TimingText, 705, 0, Typing, 0, 'G', 300},
                      TimingCase{"NextPageTypedFromTheTop", TimingText, 706, 0, Typing, 0, 'G', 294},
                      TimingCase{"LastPageCompleteFirstLineWaits", TimingText, 757, 0, Holding, 0, 'A', 300},
                      TimingCase{"FirstPageAgainAfterReset", TimingText, 1358, 0, Typing, 0, 'A', 300},
                      TimingCase{"FirstPageTypedAgain", TimingText, 1359, 0, Typing, 0, 'A', 294}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// The topmost BackBuffer row the writer drew in a frame, or -1: the frames
// after a page is complete, as the screen shows them.
int TopDrawnRow(const Image& back, uint8_t background) {
    for (int row = 0; row < 480; ++row)
        for (int x = 0; x < 640; ++x)
            if (back[row * 640 + x] != background) return row;
    return -1;
}

TEST_F(WriterSurfaceTest, FinishedPageStandsSlidesAwayAndGivesWayToTheNext) {
    StartText("AB$CD}");
    RunFrames(52);
    ASSERT_EQ(WriterPhase, Holding);
    std::vector<int> shown;
    for (int frame = 0; frame < 602; ++frame) {
        FillBack(255);
        DrawWriter();
        shown.push_back(TopDrawnRow(Pixels(BackBuffer), 255));
    }
    std::vector<int> expected(500, 180);  // held
    for (int offset = 3; offset <= 297; offset += 3) expected.push_back(180 + offset);  // sliding
    expected.push_back(-1);                                                               // offset 300
    expected.push_back(-1);        // the reset: the cleared surface shows nothing
    expected.push_back(180 + 294);  // typing: "C" one frame up from the bottom
    EXPECT_EQ(shown, expected);
}

// The surface goes onto the BackBuffer at (120, 180 + ScrollOffset) with its
// colour key: where it holds index 0, what was drawn before shows through.
TEST_F(WriterSurfaceTest, SurfaceIsShownKeyedAtItsPlace) {
    struct Shot {
        int framesBefore;
        int32_t offset;
    };
    StartText("AB$CD}");
    RunFrames(52);
    ASSERT_EQ(WriterPhase, Holding);
    // The first frame of the hold, then the eleventh of the slide.
    for (Shot shot : {Shot{0, 0}, Shot{499 + 10, 33}}) {
        SCOPED_TRACE("offset " + std::to_string(shot.offset));
        RunFrames(shot.framesBefore);
        FillBack(255);
        DrawWriter();
        ASSERT_EQ(ScrollOffset, shot.offset);
        const Image writer = Pixels(WriterSurface);
        const Image back = Pixels(BackBuffer);
        int glyphPixels = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const int wx = x - 120, wy = y - 180 - shot.offset;
                uint8_t from = 0;
                if (wx >= 0 && wx < WriterW && wy >= 0 && wy < WriterH - shot.offset) from = writer[wy * WriterW + wx];
                glyphPixels += from != 0;
                ASSERT_EQ(back[y * 640 + x], from ? from : 255) << x << "," << y;
            }
        }
        EXPECT_EQ(glyphPixels, 2 * 150);  // "A" and "B", whole
    }
}

// Each frame clears from LineY down and redraws the rising line; the lines
// above stay as they were typed. Spaces are drawn as their cells, marks never.
TEST_F(WriterSurfaceTest, FinishedLinesStayWhileTheNextRises) {
    StartText("AB+C D+EF$" "GH}");
    RunFrames(52);
    ASSERT_EQ(LineY, 16);
    // "C" and the space start at 300, "D" at 312: "D" reaches 16 on frame 52 + 50.
    for (int frame = 53; frame <= 110; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        DrawWriter();
        Image expected(WriterW * WriterH, 0);
        DrawExpectedLine(expected, "AB", 0);
        if (frame < 102) {
            const int n = frame - 52;
            ASSERT_EQ(LineY, 16);
            DrawExpected(expected, 0, std::max(16, 300 - 6 * n), G('C'));
            DrawExpected(expected, 11, std::max(16, 300 - 6 * n), G(' '));
            DrawExpected(expected, 22, std::max(16, 312 - 6 * n), G('D'));
        } else {
            const int n = frame - 102;
            ASSERT_EQ(LineY, 32);
            DrawExpectedLine(expected, "C D", 16);
            DrawExpected(expected, 0, 300 - 6 * n, G('E'));
            DrawExpected(expected, 11, 312 - 6 * n, G('F'));
        }
        ASSERT_EQ(Pixels(WriterSurface), expected);
    }
}

// A line that ends in a space is complete when the space arrives with its
// first letter, while the letters after the first still rise; whatever its
// mark, the rows from the next line's top down are cleared at once, so only
// the top rows of those letters that stand above it stay (such a line is
// outside the limits of the shipped text, so a fixture text shows it). "B" starts at 312
// and stands at 12 when "A" and the space arrive on frame 50.
struct SpaceEndCase {
    const char* name;
    const char* text;
    int32_t phase;  // after the frame that completes the line
    int32_t lineY;
};

void PrintTo(const SpaceEndCase& c, std::ostream* out) { *out << c.name; }

class SpaceEndTest : public WriterSurfaceTest, public ::testing::WithParamInterface<SpaceEndCase> {};

TEST_P(SpaceEndTest, LineEndingInASpaceLeavesOnlyWhatStandsAboveTheNextLine) {
    StartText(GetParam().text);
    RunFrames(50);
    ASSERT_EQ(LineY, GetParam().lineY);
    EXPECT_EQ(WriterPhase, GetParam().phase);
    Image expected(WriterW * WriterH, 0);
    DrawExpected(expected, 0, 0, G('A'));
    DrawExpected(expected, 22, 0, G(' '));
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 10; ++column) expected[(12 + row) * WriterW + 11 + column] = FontPixel(G('B'), column, row);
    EXPECT_EQ(Pixels(WriterSurface), expected);
}

INSTANTIATE_TEST_SUITE_P(Marks, SpaceEndTest,
                         ::testing::Values(SpaceEndCase{"LineMark", "AB +CD$EF}", Typing, 16},
                                           SpaceEndCase{"PageMark", "AB $CD}", Holding, 16},
                                           SpaceEndCase{"TextMark", "AB }", Holding, 0}),
                         [](const ::testing::TestParamInfo<SpaceEndCase>& info) { return std::string(info.param.name); });

// A rule of 36 "-" fills x 0 to 394, one-pixel gaps between its glyphs.
TEST_F(WriterSurfaceTest, TopRuleSpansTheSurface) {
    StartText(TextPages);
    RunFrames(120);
    const Image writer = Pixels(WriterSurface);
    Image expected(WriterW * WriterH, 0);
    DrawExpectedLine(expected, "------------------------------------", 0);
    EXPECT_EQ(writer, expected);
    for (int row = 0; row < 15; ++row) {
        EXPECT_NE(writer[row * WriterW + 394], 0);
        EXPECT_EQ(writer[row * WriterW + 395], 0);
    }
}

// A character without a cell leaves its column blank and still delays the
// letters after it.
TEST_F(WriterSurfaceTest, CharacterWithoutCellLeavesItsColumnBlank) {
    StartText("A\xC9zB+CD}");
    RunFrames(55);
    EXPECT_EQ(LineY, 0);
    DrawWriter();  // "B" started at 336
    EXPECT_EQ(LineY, 16);
    Image expected(WriterW * WriterH, 0);
    DrawExpectedLine(expected, "A", 0);
    DrawExpected(expected, 33, 0, G('B'));
    EXPECT_EQ(Pixels(WriterSurface), expected);
}

// The shipped text runs through its four pages and starts again exactly as
// it started: the frames of the second round match those of the first.
TEST_F(WriterSurfaceTest, ShippedTextRepeatsAfterItsLastPage) {
    StartText(TextPages);
    RunFrames(200);
    const Image first = Pixels(WriterSurface);
    ASSERT_NE(first, Image(WriterW * WriterH, 0));
    int pages = 0;
    int frames = 200;
    int32_t phase = WriterPhase;
    while (pages < 4 || WriterPhase != Typing) {
        DrawWriter();
        ++frames;
        if (phase == Typing && WriterPhase == Holding) ++pages;
        phase = WriterPhase;
        ASSERT_LT(frames, 20000) << "the pages never come round";
    }
    // This frame was the reset after the fourth page: the writer is back at
    // the state InitIntro left, with the first line laid out afresh.
    EXPECT_EQ(TextCursor, 37);
    EXPECT_EQ(LineY, 0);
    EXPECT_EQ(Pixels(WriterSurface), Image(WriterW * WriterH, 0));
    RunFrames(200);
    EXPECT_EQ(Pixels(WriterSurface), first);
}

}  // namespace
