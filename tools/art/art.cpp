// velmora-art: draws the intro's bitmaps and icon from the text sources next
// to this file and writes logo.bmp, quilda.bmp, font.bmp and velmora.ico.
// Usage: velmora-art OUTPUT_DIR [SOURCE_DIR]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELMORA_ART_DIR
#define VELMORA_ART_DIR "."
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

std::string SourceDir = VELMORA_ART_DIR;

void Fail(const std::string& message) {
    std::fprintf(stderr, "velmora-art: %s\n", message.c_str());
    std::exit(1);
}

// The lines of a source file, without comment lines (starting with ';') and
// without trailing blanks or carriage returns.
Lines ReadSource(const std::string& name) {
    std::ifstream in(SourceDir + "/" + name);
    if (!in) Fail("cannot read " + SourceDir + "/" + name);
    Lines lines;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty() && line[0] == ';') continue;
        lines.push_back(line);
    }
    return lines;
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

void WriteFile(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) Fail("cannot write " + dir + "/" + name);
}

// ---------------------------------------------------------------------------
// The display palette, which is the logo's colour table.

struct Rgb {
    uint8_t r, g, b;
};

// Greys of the logo's shades, indices 3 to 30.
constexpr std::array<uint8_t, 28> LogoGreys = {253, 250, 241, 228, 218, 203, 187, 169, 155, 145,
                                               140, 133, 123, 114, 109, 100, 91,  85,  68,  61,
                                               52,  47,  38,  30,  24,  14,  5,   2};
// Star greys, 246 to 251, and the unused greys 252 to 255.
constexpr std::array<uint8_t, 10> StarGreys = {255, 234, 214, 193, 173, 152, 132, 111, 91, 70};

// 255 * n / d rounded to nearest, halves up.
uint8_t Ramp(int n, int d) { return uint8_t((2 * 255 * n + d) / (2 * d)); }

std::array<Rgb, 256> MakePalette() {
    std::array<Rgb, 256> p{};
    p[1] = {0, 221, 151};
    p[2] = {255, 255, 255};
    for (int i = 3; i <= 30; ++i) {
        uint8_t v = LogoGreys[i - 3];
        p[i] = {v, v, v};
    }
    for (int i = 32; i <= 63; ++i) p[i] = {Ramp(i - 31, 32), 0, 0};
    for (int i = 64; i <= 127; ++i) p[i] = {255, Ramp(i - 63, 64), 0};
    for (int i = 128; i <= 191; ++i) p[i] = {255, 255, Ramp(i - 127, 64)};
    for (int i = 246; i <= 255; ++i) {
        uint8_t v = StarGreys[i - 246];
        p[i] = {v, v, v};
    }
    return p;
}

// ---------------------------------------------------------------------------
// Bitmap files: 14-byte file header, 40-byte information header, colour
// table, rows bottom-up, each padded to whole 4-byte words.

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // one index per pixel, top row first
    uint8_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    uint8_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

Image MakeImage(int width, int height, uint8_t fill) {
    return Image{width, height, std::vector<uint8_t>(size_t(width) * height, fill)};
}

int RowBytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

// The pixel rows, bottom row first, of 1, 4 or 8 bits per pixel.
Bytes PackRows(const Image& image, int bits) {
    int stride = RowBytes(image.width, bits);
    Bytes out(size_t(stride) * image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = &out[size_t(image.height - 1 - y) * stride];
        for (int x = 0; x < image.width; ++x) {
            int bit = x * bits;
            row[bit / 8] |= uint8_t(image.At(x, y) << (8 - bits - bit % 8));
        }
    }
    return out;
}

// The 40-byte information header; height is the stored height (an icon
// image stores twice its height, the colour image and then its mask).
void PutInfoHeader(Bytes& b, int width, int height, int bits, uint32_t imageSize, bool resolution) {
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, uint32_t(bits));
    Put32(b, 0);  // BI_RGB
    Put32(b, imageSize);
    Put32(b, resolution ? 3780 : 0);
    Put32(b, resolution ? 3780 : 0);
    Put32(b, 0);  // colours used: the full table
    Put32(b, 0);
}

Bytes MakeBitmapFile(const Image& image, int bits, const std::vector<Rgb>& colours) {
    Bytes rows = PackRows(image, bits);
    uint32_t offset = 14 + 40 + 4 * uint32_t(colours.size());
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, offset + uint32_t(rows.size()));
    Put32(b, 0);
    Put32(b, offset);
    PutInfoHeader(b, image.width, image.height, bits, uint32_t(rows.size()), true);
    for (const Rgb& c : colours) {
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        b.push_back(0);
    }
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

const std::vector<Rgb> BlackWhite = {{0, 0, 0}, {255, 255, 255}};

// ---------------------------------------------------------------------------
// One-bit drawings: '#' is a set (white) pixel, anything else clear.

void DrawMask(Image& image, const Lines& lines, size_t first, int x0, int y0, int w, int h,
              const std::string& what) {
    if (first + h > lines.size()) Fail(what + ": too few rows");
    for (int y = 0; y < h; ++y) {
        const std::string& row = lines[first + y];
        if (int(row.size()) != w) Fail(what + ": row " + std::to_string(y) + " is not " + std::to_string(w) + " wide");
        for (int x = 0; x < w; ++x)
            if (row[x] == '#') image.At(x0 + x, y0 + y) = 1;
    }
}

// The credit plate: 31 x 14.
Image MakeCredit() {
    Image plate = MakeImage(31, 14, 0);
    DrawMask(plate, ReadSource("credit.txt"), 0, 0, 0, 31, 14, "credit.txt");
    return plate;
}

// The glyph strip: cell g (10 x 15 at x = 10 g) holds the glyph of code 32 + g.
// font.txt holds blocks of a line ": C" followed by the glyph's 15 rows.
constexpr int CellWidth = 10, CellHeight = 15, CellCount = 60;

bool IsBlankCell(int code) { return code == ' ' || code == '$' || code == '+' || code == '['; }

Image MakeFont() {
    Image strip = MakeImage(CellWidth * CellCount, CellHeight, 0);
    Lines lines = ReadSource("font.txt");
    std::array<bool, CellCount> drawn{};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) continue;
        if (line.size() != 3 || line.compare(0, 2, ": ") != 0) Fail("font.txt: expected \": C\", got \"" + line + "\"");
        int code = line[2];
        if (code < 32 || code >= 32 + CellCount || IsBlankCell(code)) Fail("font.txt: no cell for " + line);
        int g = code - 32;
        if (drawn[g]) Fail("font.txt: glyph drawn twice: " + line);
        DrawMask(strip, lines, i + 1, CellWidth * g, 0, CellWidth, CellHeight, "font.txt glyph " + line.substr(2));
        drawn[g] = true;
        i += CellHeight;
    }
    for (int g = 0; g < CellCount; ++g)
        if (!drawn[g] && !IsBlankCell(32 + g)) Fail("font.txt: no glyph for '" + std::string(1, char(32 + g)) + "'");
    return strip;
}

// ---------------------------------------------------------------------------
// The logo: 301 x 107, indices 0 to 31 of the display palette. The fire
// burns behind it at x 9 to 295, y 2 to 101 and shows where the logo holds
// index 1; index 0 is opaque black; 2 to 30 are greys from white to black.

constexpr int LogoWidth = 301, LogoHeight = 107;
constexpr uint8_t Open = 1, Black = 0;
constexpr int FireLeft = 9, FireTop = 2, FireRight = 296, FireBottom = 102;  // right, bottom exclusive
// The fire's lowest rows are raw seed noise; the logo keeps them covered.
constexpr int OpenBottom = 96;
static_assert(OpenBottom < FireBottom);

// The palette index of the logo grey nearest to brightness v (0 black to 1 white).
uint8_t GreyIndex(double v) {
    int want = int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    int best = 2, bestError = 1000;
    for (int i = 2; i <= 30; ++i) {
        int grey = i == 2 ? 255 : LogoGreys[i - 3];
        int error = std::abs(grey - want);
        if (error < bestError) best = i, bestError = error;
    }
    return uint8_t(best);
}

struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> set;
    std::vector<std::pair<int, int>> glints;
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && set[size_t(y) * width + x]; }
};

Mask ReadLetters() {
    Lines lines = ReadSource("logo.txt");
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    Mask m;
    m.height = int(lines.size());
    for (const std::string& l : lines) m.width = std::max(m.width, int(l.size()));
    m.set.assign(size_t(m.width) * m.height, 0);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < int(lines[y].size()); ++x) {
            char c = lines[y][x];
            m.set[size_t(y) * m.width + x] = c == '#' || c == '*';
            if (c == '*') m.glints.push_back({x, y});
        }
    return m;
}

// Brightness of the metal face at height t (0 top to 1 bottom of the letters):
// a bright sky fading down to a dark horizon, then a lighter floor.
double ChromeFace(double t) {
    if (t < 0.5) return 0.9 - 0.5 * (t / 0.5);
    return 0.12 + 0.68 * ((t - 0.5) / 0.5);
}

Image MakeLogo() {
    Mask letters = ReadLetters();
    Image logo = MakeImage(LogoWidth, LogoHeight, Black);
    for (int y = FireTop; y < OpenBottom; ++y)
        for (int x = FireLeft; x < FireRight; ++x) logo.At(x, y) = Open;

    const int ox = (FireLeft + FireRight - letters.width) / 2 - 1, oy = 9;
    auto letterAt = [&](int x, int y) { return letters.At(x - ox, y - oy); };

    // Open pixels enclosed by a letter (the holes of O, R, A) get a thinner
    // rim, so that the fire still shows through them.
    std::vector<uint8_t> outside(size_t(LogoWidth) * LogoHeight, 0);
    std::vector<std::pair<int, int>> todo = {{0, 0}};
    outside[0] = 1;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& step : steps) {
            int nx = x + step[0], ny = y + step[1];
            if (nx < 0 || ny < 0 || nx >= LogoWidth || ny >= LogoHeight || letterAt(nx, ny)) continue;
            uint8_t& seen = outside[size_t(ny) * LogoWidth + nx];
            if (!seen) seen = 1, todo.push_back({nx, ny});
        }
    }

    // Black rim around the letters (two pixels, one in the holes) and a
    // drop shadow to the bottom right.
    const int shadowX = 3, shadowY = 3;
    for (int y = 0; y < LogoHeight; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            if (letterAt(x, y)) continue;
            int rim = outside[size_t(y) * LogoWidth + x] ? 2 : 1;
            bool dark = false;
            for (int dy = -rim; dy <= rim && !dark; ++dy)
                for (int dx = -rim; dx <= rim && !dark; ++dx)
                    if (dx * dx + dy * dy <= rim * rim + 1)
                        dark = letterAt(x + dx, y + dy) || letterAt(x + dx - shadowX, y + dy - shadowY);
            if (dark) logo.At(x, y) = Black;
        }

    // Depth of each letter pixel: its distance to the nearest open pixel,
    // capped where the bevel ends and the flat face begins.
    const double bevel = 3.5;
    const int reach = 5;
    std::vector<double> depth(size_t(LogoWidth) * LogoHeight, 0.0);
    auto depthAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= LogoWidth || y >= LogoHeight ? 0.0 : depth[size_t(y) * LogoWidth + x];
    };
    for (int y = 0; y < LogoHeight; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            if (!letterAt(x, y)) continue;
            int best = reach * reach;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    if (!letterAt(x + dx, y + dy)) best = std::min(best, dx * dx + dy * dy);
            depth[size_t(y) * LogoWidth + x] = std::min(std::sqrt(double(best)) - 0.5, bevel);
        }

    // Soften the depth a little so slanted edges light evenly.
    std::vector<double> soft(depth.size(), 0.0);
    for (int y = 0; y < LogoHeight; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += depthAt(x + dx, y + dy);
            soft[size_t(y) * LogoWidth + x] = sum / 9;
        }
    auto softAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= LogoWidth || y >= LogoHeight ? 0.0 : soft[size_t(y) * LogoWidth + x];
    };

    // Metal: the bevel is lit from the top left by the slope of the depth
    // (a Sobel gradient, which smooths the steps of slanted edges); the
    // face is chrome, graded from top to bottom.
    for (int y = 0; y < LogoHeight; ++y)
        for (int x = 0; x < LogoWidth; ++x) {
            if (!letterAt(x, y)) continue;
            double gx = softAt(x + 1, y - 1) + 2 * softAt(x + 1, y) + softAt(x + 1, y + 1) - softAt(x - 1, y - 1) -
                        2 * softAt(x - 1, y) - softAt(x - 1, y + 1);
            double gy = softAt(x - 1, y + 1) + 2 * softAt(x, y + 1) + softAt(x + 1, y + 1) - softAt(x - 1, y - 1) -
                        2 * softAt(x, y - 1) - softAt(x + 1, y - 1);
            double slope = std::hypot(gx, gy);
            double t = double(y - oy) / (letters.height - 1);
            double v = ChromeFace(t);
            if (depthAt(x, y) < bevel && slope > 0.01) {
                // The depth rises inwards: edges whose depth rises towards the
                // bottom right face the light.
                double facing = (gx + gy) / (slope * std::sqrt(2.0));  // 1 facing the light, -1 away
                v = 0.58 + 0.42 * facing;
            }
            logo.At(x, y) = GreyIndex(v);
        }

    // A metal frame around the lower fire: posts at both sides, fading out
    // upwards, and a bar along the bottom with chamfered ends; lit from the
    // top left like the letters.
    const int barTop = 97, barLeft = 6, barRight = 298, postTop = 20;
    const double postShade[3] = {0.95, 0.6, 0.3};
    for (int y = postTop; y < barTop + 4; ++y)
        for (int k = 0; k < 3; ++k) {
            double fade = std::min(1.0, double(y - postTop) / 40);
            logo.At(barLeft + k, y) = GreyIndex(postShade[k] * fade);
            logo.At(barRight - 2 + k, y) = GreyIndex(postShade[k] * fade);
        }
    const double barShade[4] = {1.0, 0.7, 0.45, 0.2};
    for (int row = 0; row < 4; ++row)
        for (int x = barLeft + 3 - row; x <= barRight - 3 + row; ++x) logo.At(x, barTop + row) = GreyIndex(barShade[row]);

    // Glints: a small four-pointed star, white at the centre, fading out.
    const uint8_t ray[7] = {2, 2, 2, 4, 8, 13, 19};
    for (auto [gx, gy] : letters.glints) {
        int cx = ox + gx, cy = oy + gy;
        for (int r = 6; r >= 0; --r) {
            const int at[4][2] = {{cx + r, cy}, {cx - r, cy}, {cx, cy + r}, {cx, cy - r}};
            for (const auto& p : at)
                if (p[0] >= 0 && p[1] >= 0 && p[0] < LogoWidth && p[1] < LogoHeight) logo.At(p[0], p[1]) = ray[r];
        }
        for (int dx : {-1, 1})
            for (int dy : {-1, 1})
                if (cx + dx >= 0 && cy + dy >= 0 && cx + dx < LogoWidth && cy + dy < LogoHeight) logo.At(cx + dx, cy + dy) = 6;
    }
    return logo;
}

Bytes MakeLogoFile() {
    std::array<Rgb, 256> palette = MakePalette();
    return MakeBitmapFile(MakeLogo(), 8, std::vector<Rgb>(palette.begin(), palette.end()));
}

// ---------------------------------------------------------------------------
// The icon: two 16-colour images, 32 x 32 and 16 x 16, each with its mask.
// icon.txt: "colour C R G B" lines (C '.' is the transparent colour), then
// "image N" followed by N rows of N colour characters, for N 32 and 16.

struct Icon {
    std::vector<char> keys;
    std::vector<Rgb> colours;
    std::vector<Image> images;  // index into colours; masks from the transparent key
    std::vector<Image> masks;
};

Icon ReadIcon() {
    Lines lines = ReadSource("icon.txt");
    Icon icon;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "colour") {
            std::string key;
            int r, g, b;
            if (!(words >> key >> r >> g >> b) || key.size() != 1) Fail("icon.txt: bad colour line: " + lines[i]);
            icon.keys.push_back(key[0]);
            icon.colours.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
        } else if (word == "image") {
            int n = 0;
            words >> n;
            int want = icon.images.empty() ? 32 : 16;
            if (n != want || i + n >= lines.size()) Fail("icon.txt: expected image " + std::to_string(want) + ", got: " + lines[i]);
            Image image = MakeImage(n, n, 0), mask = MakeImage(n, n, 0);
            for (int y = 0; y < n; ++y) {
                const std::string& row = lines[i + 1 + y];
                if (int(row.size()) != n) Fail("icon.txt: row " + std::to_string(y) + " of image " + std::to_string(n) + " is not " + std::to_string(n) + " wide");
                for (int x = 0; x < n; ++x) {
                    auto at = std::find(icon.keys.begin(), icon.keys.end(), row[x]);
                    if (at == icon.keys.end()) Fail(std::string("icon.txt: unknown colour ") + row[x]);
                    image.At(x, y) = uint8_t(at - icon.keys.begin());
                    mask.At(x, y) = row[x] == '.';
                }
            }
            icon.images.push_back(image);
            icon.masks.push_back(mask);
            i += n;
        } else {
            Fail("icon.txt: unknown line: " + lines[i]);
        }
    }
    if (icon.colours.size() != 16) Fail("icon.txt: the icon needs exactly 16 colours");
    if (icon.images.size() != 2) Fail("icon.txt: the icon needs two images");
    return icon;
}

// One icon image: information header (twice the height), 16 colours,
// the 4-bit colour rows and the 1-bit mask rows (set: transparent).
Bytes MakeIconImage(const Icon& icon, size_t which) {
    const Image& image = icon.images[which];
    Bytes colour = PackRows(image, 4), mask = PackRows(icon.masks[which], 1);
    Bytes b;
    PutInfoHeader(b, image.width, 2 * image.height, 4, uint32_t(colour.size() + mask.size()), false);
    for (const Rgb& c : icon.colours) {
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        b.push_back(0);
    }
    b.insert(b.end(), colour.begin(), colour.end());
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}

// The icon file: a 6-byte directory, a 16-byte entry per image, the images.
Bytes MakeIconFile() {
    Icon icon = ReadIcon();
    std::vector<Bytes> images;
    for (size_t i = 0; i < icon.images.size(); ++i) images.push_back(MakeIconImage(icon, i));
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);  // icon
    Put16(b, uint32_t(images.size()));
    uint32_t offset = 6 + 16 * uint32_t(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        b.push_back(uint8_t(icon.images[i].width));
        b.push_back(uint8_t(icon.images[i].height));
        b.push_back(16);  // colours
        b.push_back(0);
        Put16(b, 1);  // planes
        Put16(b, 4);  // bits per pixel
        Put32(b, uint32_t(images[i].size()));
        Put32(b, offset);
        offset += uint32_t(images[i].size());
    }
    for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) Fail("usage: velmora-art OUTPUT_DIR [SOURCE_DIR]");
    std::string out = argv[1];
    if (argc == 3) SourceDir = argv[2];
    WriteFile(out, "logo.bmp", MakeLogoFile());
    WriteFile(out, "quilda.bmp", MakeBitmapFile(MakeCredit(), 1, BlackWhite));
    WriteFile(out, "font.bmp", MakeBitmapFile(MakeFont(), 1, BlackWhite));
    WriteFile(out, "velmora.ico", MakeIconFile());
    return 0;
}
