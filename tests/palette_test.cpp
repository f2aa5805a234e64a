// The palette loader: the 3-3-2 default, a bitmap resource's colour table, a
// bitmap file read for its colours, and the display palette made from LOGO.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
    int r, g, b, flags;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << "(" << e.r << ", " << e.g << ", " << e.b << ", " << e.flags << ")"; }

// The default: 3 bits of red, 3 of green and 2 of blue of the entry's index.
Entry DefaultEntry(int i) {
    static const int eight[8] = {0, 36, 72, 109, 145, 182, 218, 255};
    static const int four[4] = {0, 85, 170, 255};
    return {eight[(i >> 5) & 7], eight[(i >> 2) & 7], four[i & 3], 0};
}

std::vector<Entry> Built(const char* name) {
    IDirectDraw* directDraw = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
    IDirectDrawPalette* palette = DDBuildPalette(directDraw, name);
    std::vector<Entry> entries;
    if (palette) {
        PALETTEENTRY table[256];
        EXPECT_EQ(palette->GetEntries(0, 0, 256, table), DD_OK);
        for (const PALETTEENTRY& e : table) entries.push_back({e.peRed, e.peGreen, e.peBlue, e.peFlags});
        palette->Release();
    }
    directDraw->Release();
    return entries;
}

std::vector<Entry> Defaults() {
    std::vector<Entry> entries;
    for (int i = 0; i < 256; ++i) entries.push_back(DefaultEntry(i));
    return entries;
}

TEST(DefaultPalette, IsTheColourCubeWithoutAName) {
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(name ? "empty name" : "no name");
        std::vector<Entry> built = Built(name);
        ASSERT_EQ(built.size(), 256u);
        EXPECT_EQ(built, Defaults());
        EXPECT_EQ(built[0], (Entry{0, 0, 0, 0}));
        EXPECT_EQ(built[255], (Entry{255, 255, 255, 0}));
        EXPECT_EQ(built[0x25], (Entry{36, 36, 85, 0}));
        EXPECT_EQ(built[0xCA], (Entry{218, 72, 170, 0}));
    }
}

// A bitmap resource gives its own colours to as many entries as it has
// colours, with flags 0; the rest keep the default.
TEST(ResourcePalette, TakesAsManyEntriesAsTheBitmapHasColours) {
    for (const char* name : {"QUILDA", "FONT"}) {
        SCOPED_TRACE(name);
        std::vector<Entry> expected = Defaults();
        expected[0] = {0, 0, 0, 0};
        expected[1] = {255, 255, 255, 0};
        EXPECT_EQ(Built(name), expected);
    }
    Bytes logo = ReadResourceFile("logo.bmp");
    ASSERT_GE(logo.size(), 54u + 1024u);
    std::vector<Entry> expected;
    for (int i = 0; i < 256; ++i) expected.push_back({logo[54 + 4 * i + 2], logo[54 + 4 * i + 1], logo[54 + 4 * i], 0});
    EXPECT_EQ(Built("LOGO"), expected);
}

// A bitmap file as the loader meets it: the 14-byte file header, an info
// header of `headerSize` bytes, the colour table, then some pixel bytes.
// Every colour byte differs from its neighbours, so that a swap shows.
struct FileCase {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t coloursUsed;
    int tableEntries;
    int pixelBytes;
    int cutTo;      // the file's length when cut short, or -1
    int swapped;    // entries that take the file's colours, red and blue in place
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

Bytes MakeFile(const FileCase& c) {
    Bytes b(14 + c.headerSize, 0);
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> 8 * i);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, 14 + c.headerSize + 4 * c.tableEntries);
    put32(14, c.headerSize);
    if (c.headerSize >= 16) {
        put32(18, 4);
        put32(22, 1);
        b[26] = 1;
        b[28] = uint8_t(c.bits);
    }
    if (c.headerSize >= 40) put32(14 + 32, c.coloursUsed);
    for (int i = 0; i < c.tableEntries; ++i)
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(4 * i + k + 100));
    for (int i = 0; i < c.pixelBytes; ++i) b.push_back(uint8_t(7 * i + 3));
    b[2] = uint8_t(b.size());
    b[3] = uint8_t(b.size() >> 8);
    if (c.cutTo >= 0) b.resize(size_t(c.cutTo));
    return b;
}

class FilePaletteTest : public testing::TestWithParam<FileCase> {};

// After both headers the loader reads up to 1024 bytes straight over the
// table, and exchanges the first and third byte of the entries that the
// header's colour count names (none unless the header is exactly 40 bytes and
// the bitmap has 8 bits or fewer). Entries past the end of the file keep the
// default; the file's fourth byte is the entry's flags.
TEST_P(FilePaletteTest, ReadsTheTableAndSwapsRedAndBlueOfTheCountedColours) {
    const FileCase& c = GetParam();
    const Bytes file = MakeFile(c);
    const std::string path = (std::filesystem::temp_directory_path() / (std::string(c.name) + ".bmp")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::vector<Entry> expected = Defaults();
    for (int i = 0; i < 256 && 54 + 4 * size_t(i) + 4 <= file.size(); ++i) {
        const uint8_t* e = &file[54 + 4 * size_t(i)];
        expected[i] = i < c.swapped ? Entry{e[2], e[1], e[0], e[3]} : Entry{e[0], e[1], e[2], e[3]};
    }
    std::vector<Entry> built = Built(path.c_str());
    ASSERT_EQ(built.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(built[i], expected[i]) << "entry " << i;
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FilePaletteTest,
    testing::Values(FileCase{"EightBits", 40, 8, 0, 256, 4, -1, 256},
                    FileCase{"EightBitsFiveUsed", 40, 8, 5, 256, 4, -1, 5},
                    FileCase{"FourBits", 40, 4, 0, 16, 600, -1, 16},
                    FileCase{"OneBit", 40, 1, 0, 2, 4, -1, 2},
                    FileCase{"MoreUsedThanTheTableHolds", 40, 8, 1000, 256, 4, -1, 256},
                    FileCase{"LongerHeader", 108, 8, 0, 256, 4, -1, 0},
                    FileCase{"ShorterHeader", 12, 8, 0, 256, 4, -1, 0},
                    FileCase{"SixteenBits", 40, 16, 0, 0, 1200, -1, 0},
                    FileCase{"TableCutShort", 40, 8, 0, 256, 0, 54 + 40, 10},
                    FileCase{"HeadersOnly", 40, 8, 0, 256, 0, 54, 0},
                    FileCase{"CutInTheHeader", 40, 8, 0, 256, 0, 30, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilePalette, NeitherResourceNorFileKeepsTheDefault) {
    const std::string missing = (std::filesystem::temp_directory_path() / "no-such-bitmap.bmp").string();
    EXPECT_EQ(Built(missing.c_str()), Defaults());
}

// The display palette holds LOGO's colours in all 256 entries, 0 and 255
// included, and the screen shows them.
TEST(DisplayPaletteTest, IsTheLogoTableOnTheScreen) {
    SeamSetFastMode(true);
    ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
    ASSERT_EQ(FlipPages(), DD_OK);
    Bytes logo = ReadResourceFile("logo.bmp");
    ASSERT_GE(logo.size(), 54u + 1024u);
    PALETTEENTRY shown[256], held[256];
    SeamScreenPalette(shown);
    ASSERT_NE(DisplayPalette, nullptr);
    ASSERT_EQ(DisplayPalette->GetEntries(0, 0, 256, held), DD_OK);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        Entry want{logo[54 + 4 * i + 2], logo[54 + 4 * i + 1], logo[54 + 4 * i], 0};
        EXPECT_EQ((Entry{shown[i].peRed, shown[i].peGreen, shown[i].peBlue, shown[i].peFlags}), want);
        EXPECT_EQ((Entry{held[i].peRed, held[i].peGreen, held[i].peBlue, held[i].peFlags}), want);
    }
    ReleaseAll();
}

}  // namespace
