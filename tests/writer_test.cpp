// The text writer: how lines are laid out, the shipped pages, and the typing,
// holding and scrolling of pages on real surfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
