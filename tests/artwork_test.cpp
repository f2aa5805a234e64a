// The committed artwork: bitmap and icon formats, the display palette in the
// logo's colour table, the logo's use of its indices, the font's cells, and
// the resources as the build embeds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/resource_table.h"
#include "tests/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads little-endian values without a range check, so a test must assert the size of its data
// first. The logo's file size, bytes 46 83 00 00 in hexadecimal, gives 0x8346 = 33606 through U32.
uint32_t U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// Sizes and offsets here count from the info header, as in an embedded resource, so the file's own
// numbers are 14 higher wherever its file header is included.
struct BitmapCase {
    const char* file;
    int32_t width, height, bits;
    uint32_t resourceSize, pixelOffset, imageSize;
};

// The pixel offset is the 40-byte header plus four bytes for each colour: 40 + 4 * 256 = 1064 at 8
// bits, 40 + 4 * 2 = 48 at 1 bit.
const BitmapCase Bitmaps[] = {
    {"logo.bmp", 301, 107, 8, 33592, 1064, 32528},
    {"quilda.bmp", 31, 14, 1, 104, 48, 56},
    {"font.bmp", 600, 15, 1, 1188, 48, 1140},
};

TEST(ArtworkTest, BitmapHeadersHoldTheirFormat) {
    for (const BitmapCase& c : Bitmaps) {
        SCOPED_TRACE(c.file);
        Bytes b = ReadResourceFile(c.file);
        // Must come before the reads below, which index without a check. A failed ASSERT leaves
        // the whole test, so the bitmaps after this one are not looked at.
        ASSERT_EQ(b.size(), 14 + c.resourceSize);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(U32(b, 2), b.size());
        EXPECT_EQ(U32(b, 10), 14 + c.pixelOffset);
        EXPECT_EQ(U32(b, 14), 40u);                     // header size
        EXPECT_EQ(int32_t(U32(b, 18)), c.width);
        EXPECT_EQ(int32_t(U32(b, 22)), c.height);       // positive: bottom-up
        EXPECT_EQ(U16(b, 26), 1u);                      // planes
        EXPECT_EQ(int32_t(U16(b, 28)), c.bits);
        EXPECT_EQ(U32(b, 30), 0u);                      // BI_RGB
        EXPECT_EQ(U32(b, 34), c.imageSize);
        EXPECT_EQ(U32(b, 38), 3780u);
        EXPECT_EQ(U32(b, 42), 3780u);
        EXPECT_EQ(U32(b, 46), 0u);                      // colours used: full table
        // Rows are padded to whole 32-bit words. The logo's 301 * 8 = 2408 bits take 76 words, 304
        // bytes, and 304 * 107 = 32528; the font's 600 bits take 19 words, 76 bytes.
        int stride = (c.width * c.bits + 31) / 32 * 4;
        EXPECT_EQ(uint32_t(stride * c.height), c.imageSize);
        EXPECT_EQ(c.pixelOffset + c.imageSize, c.resourceSize);
    }
}

TEST(ArtworkTest, OneBitBitmapsAreBlackThenWhite) {
    for (const char* file : {"quilda.bmp", "font.bmp"}) {
        SCOPED_TRACE(file);
        Bytes b = ReadResourceFile(file);
        // 14 + 40 bytes of headers and two four-byte colours make 62, the end of what memcmp
        // reads.
        ASSERT_GE(b.size(), 62u);
        const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        EXPECT_EQ(0, std::memcmp(&b[54], table, 8));
    }
}

// The display palette as the rule states it, written independently here.
struct Colour {
    int r, g, b;
};

// Adding a half before the floor sends exact halves upwards: 127.5 becomes 128.
int RoundHalfUp(double v) { return int(std::floor(v + 0.5)); }

// Each ramp counts its steps from 1, so it starts just above its base and ends at exactly 255:
// index 32 gives 255 / 32, rounded to 8, and index 63 gives 255. The last range has no upper test,
// so i must not pass 255, or starGreys would be read beyond its ten values.
Colour ExpectedPaletteEntry(int i) {
    static const int greys[28] = {253, 250, 241, 228, 218, 203, 187, 169, 155, 145, 140, 133, 123, 114,
                                  109, 100, 91,  85,  68,  61,  52,  47,  38,  30,  24,  14,  5,   2};
    static const int starGreys[10] = {255, 234, 214, 193, 173, 152, 132, 111, 91, 70};
    if (i == 1) return {0, 221, 151};
    if (i == 2) return {255, 255, 255};
    if (i >= 3 && i <= 30) return {greys[i - 3], greys[i - 3], greys[i - 3]};
    if (i >= 32 && i <= 63) return {RoundHalfUp(255.0 * (i - 31) / 32), 0, 0};
    if (i >= 64 && i <= 127) return {255, RoundHalfUp(255.0 * (i - 63) / 64), 0};
    if (i >= 128 && i <= 191) return {255, 255, RoundHalfUp(255.0 * (i - 127) / 64)};
    if (i >= 246) return {starGreys[i - 246], starGreys[i - 246], starGreys[i - 246]};
    return {0, 0, 0};  // 0, 31, 192 to 245
}

// The table starts after the 14 + 40 bytes of headers, and each entry is stored blue, green, red,
// reserved, so red is read at offset 2. Entry 32 starts at byte 182, with its red at 184.
Colour LogoEntry(const Bytes& logo, int i) {
    size_t at = 54 + 4 * size_t(i);
    return {logo[at + 2], logo[at + 1], logo[at]};
}

TEST(ArtworkTest, LogoColourTableIsTheDisplayPalette) {
    Bytes logo = ReadResourceFile("logo.bmp");
    ASSERT_GE(logo.size(), 54u + 1024u);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        Colour want = ExpectedPaletteEntry(i), got = LogoEntry(logo, i);
        EXPECT_EQ(got.r, want.r);
        EXPECT_EQ(got.g, want.g);
        EXPECT_EQ(got.b, want.b);
        EXPECT_EQ(logo[54 + 4 * i + 3], 0) << "reserved byte";
    }
}

// The expected colours are literals, so this test does not depend on the formulas in
// ExpectedPaletteEntry. Index 47 is an exact half, 255 * 16 / 32 = 127.5, and must be 128; index
// 48 comes to about 135.47 and must go down to 135.
TEST(ArtworkTest, FireRampRoundsHalvesUp) {
    Bytes logo = ReadResourceFile("logo.bmp");
    ASSERT_GE(logo.size(), 54u + 1024u);
    struct {
        int index, r, g, b;
    } cases[] = {{32, 8, 0, 0},      {47, 128, 0, 0},    {48, 135, 0, 0},     {63, 255, 0, 0},
                 {64, 255, 4, 0},    {127, 255, 255, 0}, {128, 255, 255, 4},  {191, 255, 255, 255},
                 {192, 0, 0, 0},     {246, 255, 255, 255}, {255, 70, 70, 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Colour got = LogoEntry(logo, c.index);
        EXPECT_EQ(got.r, c.r);
        EXPECT_EQ(got.g, c.g);
        EXPECT_EQ(got.b, c.b);
    }
}

// Index of logo pixel (x, y), y counted from the top.
int LogoPixel(const Bytes& logo, int x, int y) { return logo[14 + 1064 + size_t(106 - y) * 304 + x]; }

TEST(ArtworkTest, LogoUsesItsIndicesAsTheFireNeeds) {
    Bytes logo = ReadResourceFile("logo.bmp");
    // The exact size keeps every LogoPixel read, and the padding check at the end, inside the
    // data.
    ASSERT_EQ(logo.size(), 14u + 33592u);
    int count[256] = {};
    int openOutsideFire = 0;
    for (int y = 0; y < 107; ++y)
        for (int x = 0; x < 301; ++x) {
            int v = LogoPixel(logo, x, y);
            ++count[v];
            // The fire lies under logo x 9 to 295, y 2 to 101 (screen x 178 to 464).
            bool overFire = x >= 9 && x <= 295 && y >= 2 && y <= 101;
            if (v == 1 && !overFire) ++openOutsideFire;
        }
    for (int v = 32; v < 256; ++v) EXPECT_EQ(count[v], 0) << "index " << v;
    // A double, so that the shares below are fractions; integer division would turn any partial
    // count into 0. Of the 32207 pixels, the limits 0.25 and 0.42 admit counts from 8052 to 13526.
    const double total = 301 * 107;
    EXPECT_GE(count[1] / total, 0.25);
    EXPECT_LE(count[1] / total, 0.42);
    EXPECT_GE(count[0] / total, 0.25);
    EXPECT_LE(count[0] / total, 0.42);
    int greys = 0, shades = 0;
    // The comma makes both sums part of the loop: greys adds up pixels, while shades counts how
    // many of the 29 indices from 2 to 30 occur at all.
    for (int v = 2; v <= 30; ++v) greys += count[v], shades += count[v] > 0;
    EXPECT_GE(greys / total, 0.2);
    EXPECT_GE(shades, 16) << "the letters are shaded through many greys";
    EXPECT_EQ(openOutsideFire, 0) << "transparent pixels where no fire burns show plain black";
    // Row padding (bytes 301 to 303 of each row) stays zero.
    for (int row = 0; row < 107; ++row)
        for (int k = 301; k < 304; ++k) EXPECT_EQ(logo[14 + 1064 + size_t(row) * 304 + k], 0);
}

// Rows are stored bottom-up, 76 bytes each, and the highest bit of a byte is its leftmost pixel.
// For x = 10, y = 0 the byte is 14 + 48 + 14 * 76 + 1 = 1127 and the bit is 7 - 2 = 5. Nothing is
// range-checked; x may run to 607, padding included.
bool FontBit(const Bytes& font, int x, int y) {
    uint8_t byte = font[14 + 48 + size_t(14 - y) * 76 + x / 8];
    return byte >> (7 - x % 8) & 1;
}

TEST(ArtworkTest, FontCellsAreBlankExactlyForSpaceDollarPlusAndBracket) {
    Bytes font = ReadResourceFile("font.bmp");
    ASSERT_EQ(font.size(), 14u + 1188u);
    for (int g = 0; g < 60; ++g) {
        int set = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 10; ++x) set += FontBit(font, 10 * g + x, y);
        // The strip holds 60 cells of 10 columns in character order from the space: cell 4 is '$',
        // cell 11 is '+' and the last, cell 59, is '['.
        char code = char(32 + g);
        bool blank = code == ' ' || code == '$' || code == '+' || code == '[';
        if (blank)
            EXPECT_EQ(set, 0) << "cell of '" << code << "'";
        else
            EXPECT_GE(set, 4) << "cell of '" << code << "'";
    }
    // Bits past the strip's 600 columns pad the rows and stay clear.
    for (int y = 0; y < 15; ++y)
        for (int x = 600; x < 608; ++x) EXPECT_FALSE(FontBit(font, x, y));
}

TEST(ArtworkTest, CreditPlateHasTwoLinesOfLettering) {
    Bytes plate = ReadResourceFile("quilda.bmp");
    ASSERT_EQ(plate.size(), 14u + 104u);
    int rowsWithInk = 0, inkRuns = 0;
    bool previous = false;
    for (int y = 0; y < 14; ++y) {
        // The first byte goes on top, so pixel 0 is bit 31 of the value, and the unused 32nd
        // column is bit 0, tested below. The cast matters: without it, a first byte of 128 or more
        // would be shifted into the sign bit of an int.
        uint32_t row = uint32_t(plate[14 + 48 + (13 - y) * 4]) << 24 | plate[14 + 48 + (13 - y) * 4 + 1] << 16 |
                       plate[14 + 48 + (13 - y) * 4 + 2] << 8 | plate[14 + 48 + (13 - y) * 4 + 3];
        EXPECT_EQ(row & 1u, 0u) << "bit 31 of each row is padding";
        bool ink = row != 0;
        rowsWithInk += ink;
        // Counts the steps from a blank row to an inked one, so neighbouring inked rows are one
        // run. Rows blank, ink, ink, blank, ink give 2; ink in the top row would also open a run.
        inkRuns += ink && !previous;
        previous = ink;
    }
    EXPECT_EQ(inkRuns, 2);
    EXPECT_GE(rowsWithInk, 8);
}

TEST(ArtworkTest, IconHoldsTwoSixteenColourImagesWithMasks) {
    Bytes ico = ReadResourceFile("velmora.ico");
    ASSERT_EQ(ico.size(), 6u + 2 * 16 + 744 + 296);
    EXPECT_EQ(U16(ico, 0), 0u);
    EXPECT_EQ(U16(ico, 2), 1u);  // icon
    EXPECT_EQ(U16(ico, 4), 2u);
    // Offsets count from the start of the file: the 6-byte header and two 16-byte entries put the
    // first image at 38, and its 744 bytes put the second at 782.
    struct {
        int side;
        uint32_t size, offset;
    } images[] = {{32, 744, 38}, {16, 296, 38 + 744}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(images[i].side);
        size_t e = 6 + 16 * size_t(i);
        EXPECT_EQ(ico[e], images[i].side);
        EXPECT_EQ(ico[e + 1], images[i].side);
        EXPECT_EQ(ico[e + 2], 16);  // colours
        EXPECT_EQ(ico[e + 3], 0);
        EXPECT_EQ(U16(ico, e + 4), 1u);
        EXPECT_EQ(U16(ico, e + 6), 4u);
        EXPECT_EQ(U32(ico, e + 8), images[i].size);
        EXPECT_EQ(U32(ico, e + 12), images[i].offset);
        size_t h = images[i].offset;
        EXPECT_EQ(U32(ico, h), 40u);
        EXPECT_EQ(U32(ico, h + 4), uint32_t(images[i].side));
        EXPECT_EQ(U32(ico, h + 8), uint32_t(2 * images[i].side));  // colour image and mask
        EXPECT_EQ(U16(ico, h + 12), 1u);
        EXPECT_EQ(U16(ico, h + 14), 4u);
        EXPECT_EQ(U32(ico, h + 16), 0u);
        // 40 + 64 colour table + 4-bit rows + 1-bit mask rows (4-byte aligned).
        uint32_t colourRows = uint32_t(images[i].side / 2) * images[i].side;
        // Four bytes hold a mask row of up to 32 pixels, so both sizes use the same width; a
        // larger side would need another formula. For side 32 the sum is 40 + 64 + 512 + 128 =
        // 744, for side 16 it is 40 + 64 + 128 + 64 = 296.
        uint32_t maskRows = 4u * images[i].side;
        EXPECT_EQ(40 + 64 + colourRows + maskRows, images[i].size);
        // The mask (set: transparent) leaves the picture opaque and some corners clear.
        int side = images[i].side, transparent = 0;
        // The mask follows the 104 bytes of header and colour table and the colour rows. Its rows
        // are bottom-up too, but only the total is wanted, so y needs no turning round.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) transparent += ico[h + 104 + colourRows + 4 * y + x / 8] >> (7 - x % 8) & 1;
        EXPECT_GT(transparent, 0);
        EXPECT_LT(transparent, side * side / 2);
    }
}

// The resources as the build embeds them.
const PlatformResource* FindEmbedded(int type, int id, const char* name) {
    for (int i = 0; i < EmbeddedResourceCount; ++i) {
        const PlatformResource& r = EmbeddedResources[i];
        if (r.type != type) continue;
        // A lookup by name ignores id and passes over unnamed entries before strcmp could meet a
        // null; a lookup by id passes over named ones, whose id is not compared. The result points
        // into the embedded table, and is null when nothing matches.
        if (name ? (r.name && std::strcmp(r.name, name) == 0) : (!r.name && r.id == id)) return &r;
    }
    return nullptr;
}

TEST(ArtworkTest, EmbeddedArtworkHasItsCatalogueSizes) {
    // Types 2, 3 and 14 are the Win32 numbers for a bitmap, a single icon image and an icon group.
    // The group's 34 bytes are a 6-byte header and two 14-byte entries, two bytes shorter each
    // than those in the icon file.
    struct {
        int type, id;
        const char* name;
        uint32_t size;
    } cases[] = {{2, 0, "LOGO", 33592}, {2, 0, "QUILDA", 104}, {2, 0, "FONT", 1188},
                 {3, 1, nullptr, 744},  {3, 2, nullptr, 296},  {14, 101, nullptr, 34}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : std::to_string(c.id));
        const PlatformResource* r = FindEmbedded(c.type, c.id, c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size, c.size);
    }
    // The LOGO resource is the file without its 14-byte file header.
    const PlatformResource* logo = FindEmbedded(2, 0, "LOGO");
    ASSERT_NE(logo, nullptr);
    Bytes file = ReadResourceFile("logo.bmp");
    // Equal sizes keep the comparison below inside both buffers.
    ASSERT_EQ(file.size(), 14u + logo->size);
    EXPECT_EQ(0, std::memcmp(logo->data, file.data() + 14, logo->size));
    // The group lists image 1 (32 x 32) and image 2 (16 x 16) by id.
    const PlatformResource* group = FindEmbedded(14, 101, nullptr);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->size, 34u);
    // The entries start at bytes 6 and 6 + 14 = 20. Each opens with its width and holds the
    // image's id at offset 12, of which the low byte is compared; these ids are the ones the
    // single images were found by above.
    EXPECT_EQ(group->data[6], 32);
    EXPECT_EQ(group->data[6 + 12], 1);
    EXPECT_EQ(group->data[20], 16);
    EXPECT_EQ(group->data[20 + 12], 2);
}

}  // namespace
