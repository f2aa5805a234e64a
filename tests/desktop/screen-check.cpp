// Looks at screenshots of the whole X screen with the intro on it: whether
// the picture shows the logo, the credit plate, the separator, the fire and
// the stars as they should be, whether two shots show the same picture, and
// whether one is darker than another, and whether the typed lines of one
// are in the other, with black around the picture in both; and whether the
// picture lies at a given place, scaled to its size.
//
//   velmora-screen-check picture SHOT.png RESOURCE-DIR
//   velmora-screen-check placed  SHOT.png RESOURCE-DIR LEFT TOP WIDTH HEIGHT
//   velmora-screen-check same    SHOT1.png SHOT2.png
//   velmora-screen-check moved   SHOT1.png SHOT2.png
//   velmora-screen-check darker  SHOT1.png SHOT2.png
//   velmora-screen-check kept    SHOT1.png SHOT2.png
//   velmora-screen-check still   SHOT.png FRAME-DIR
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/scaling.h"

namespace {

constexpr int Width = 640;
constexpr int Height = 480;

struct Shot {
    int width = 0, height = 0;
    platform::PicturePlace place{};
    std::vector<uint8_t> rgb;

    uint32_t Pixel(int x, int y) const {
        size_t i = 3 * (size_t(y) * width + x);
        return uint32_t(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2];
    }
    // The colour of picture pixel (x, y): the screen pixel at the centre of
    // its block (the sharp method softens only the block's edges).
    uint32_t At(int x, int y) const {
        return Pixel(place.left + int((x + 0.5) * place.width / Width), place.top + int((y + 0.5) * place.height / Height));
    }
    bool Sharp() const { return place.method == platform::ScaleMethod::Sharp; }
};

// Colours alike: the same at a whole scale; where the sharp method mixes a
// block's centre with a neighbour by up to a quarter, near it.
bool Alike(const Shot& shot, uint32_t a, uint32_t b) {
    if (!shot.Sharp()) return a == b;
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 72) return false;
    return true;
}

// Pixels found wrong out of `count`: none at a whole scale, at most one in
// thirty where the sharp method mixes neighbours of high contrast.
bool FewWrong(const Shot& shot, long wrong, long count) { return shot.Sharp() ? wrong * 30 <= count : wrong == 0; }

bool ReadShot(const char* path, Shot& shot) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    shot.width = int(image.width);
    shot.height = int(image.height);
    shot.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    // Where the intro places the picture on a screen of this size.
    shot.place = platform::PlacePicture(shot.width, shot.height);
    return true;
}

// An uncompressed 1- or 8-bit bitmap file: its colour table and its pixels, top row first.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> colours;
    std::vector<uint8_t> indices;
};

uint32_t Little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool ReadBitmap(const std::string& path, Bitmap& bitmap) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    uint32_t offset = Little32(&b[10]), header = Little32(&b[14]);
    int bits = b[28] | b[29] << 8;
    bitmap.width = int(Little32(&b[18]));
    bitmap.height = int(Little32(&b[22]));
    if ((bits != 1 && bits != 8) || bitmap.width <= 0 || bitmap.height <= 0) return false;
    uint32_t used = Little32(&b[46]);
    size_t count = used ? used : 1u << bits, table = 14 + header;
    size_t stride = (size_t(bitmap.width) * bits + 31) / 32 * 4;
    if (table + 4 * count > b.size() || offset + stride * bitmap.height > b.size()) return false;
    for (size_t i = 0; i < count; ++i) bitmap.colours.push_back(Little32(&b[table + 4 * i]) & 0xFFFFFF);
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* row = &b[offset + stride * (bitmap.height - 1 - y)];
        for (int x = 0; x < bitmap.width; ++x)
            bitmap.indices.push_back(bits == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1);
    }
    return true;
}

int Failures = 0;

void Report(bool ok, const char* what, long count, long expected) {
    std::printf("%-12s %s: %ld (wanted %ld)\n", what, ok ? "ok" : "FAILED", count, expected);
    if (!ok) ++Failures;
}

bool IsAny(uint32_t colour, const std::vector<uint32_t>& palette, int first, int last) {
    for (int i = first; i <= last; ++i)
        if (palette[i] == colour) return true;
    return false;
}

// The logo at (169, 0) and the credit plate at (0, 0) pixel for pixel, the
// separator on row 120, fire colours showing through the logo's keyed pixels,
// and star greys around the writer's page.
int CheckPicture(const Shot& shot, const std::string& resources) {
    Bitmap logo, credit;
    if (!ReadBitmap(resources + "/logo.bmp", logo) || logo.colours.size() != 256 ||
        !ReadBitmap(resources + "/quilda.bmp", credit)) {
        std::fprintf(stderr, "cannot read the artwork in %s\n", resources.c_str());
        return 2;
    }
    const std::vector<uint32_t>& palette = logo.colours;  // the display palette is the logo's

    long logoWrong = 0, logoShown = 0, fireBright = 0, fireArea = 0;
    std::vector<bool> rampSeen(256, false);
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            uint8_t index = logo.indices[size_t(y) * logo.width + x];
            uint32_t shown = shot.At(169 + x, y);
            if (index != 1) {
                ++logoShown;
                logoWrong += !Alike(shot, shown, palette[index]);
            } else if (169 + x >= 178 && 169 + x < 465 && y >= 2 && y < 102) {
                ++fireArea;
                for (int i = 32; i <= 191; ++i) {
                    if (shown != palette[i]) continue;
                    rampSeen[i] = true;
                    fireBright += i >= 112;
                    break;
                }
            }
        }
    }
    Report(FewWrong(shot, logoWrong, logoShown), "logo", logoShown - logoWrong, logoShown);

    long creditWrong = 0, creditLit = 0;
    for (int y = 0; y < credit.height; ++y) {
        for (int x = 0; x < credit.width; ++x) {
            if (credit.colours[credit.indices[size_t(y) * credit.width + x]] == 0) continue;
            ++creditLit;
            creditWrong += !Alike(shot, shot.At(x, y), palette[2]);
        }
    }
    Report(creditLit > 0 && FewWrong(shot, creditWrong, creditLit), "credit", creditLit - creditWrong, creditLit);

    long lineWrong = 0;
    for (int x = 0; x < 639; ++x) lineWrong += !Alike(shot, shot.At(x, 120), palette[246]);
    Report(FewWrong(shot, lineWrong, 639), "separator", 639 - lineWrong, 639);

    // A burning fire shows many shades of its ramp, and its bright half in a
    // few per cent of the band (it burns low); a cleared band shows neither.
    long shades = 0;
    for (bool seen : rampSeen) shades += seen;
    Report(shades >= 32, "fire shades", shades, 32);
    Report(fireBright * 50 >= fireArea, "fire bright", fireBright, fireArea / 50);

    // Star greys other than white, which the text shares.
    long stars = 0;
    for (int y = 121; y < Height; ++y)
        for (int x = 0; x < Width; ++x) stars += IsAny(shot.At(x, y), palette, 247, 251);
    Report(stars >= 100, "stars", stars, 100);
    return Failures ? 1 : 0;
}

// The picture at (left, top), width x height on the screen: black around
// it; the separator on picture row 120, which spans all but the last column,
// lit from the picture's left edge to its 639th column on the screen row
// through the middle of its block (near its colour: mixed with its
// neighbours by at most a quarter there, whatever the scale); and lit in the
// picture's top row of screen pixels, where the credit plate and the logo begin.
int CheckPlaced(const Shot& shot, const std::string& resources, int left, int top, int width, int height) {
    Bitmap logo;
    if (!ReadBitmap(resources + "/logo.bmp", logo) || logo.colours.size() != 256) {
        std::fprintf(stderr, "cannot read the artwork in %s\n", resources.c_str());
        return 2;
    }
    uint32_t separator = logo.colours[246];
    long lit = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            bool inside = x >= left && x < left + width && y >= top && y < top + height;
            lit += !inside && shot.Pixel(x, y) != 0;
        }
    Report(lit == 0, "margins", lit, 0);

    auto near = [&](uint32_t colour) {
        int d = 0;
        for (int shift : {0, 8, 16}) d += std::abs(int(colour >> shift & 255) - int(separator >> shift & 255));
        return d <= 96;
    };
    int row = top + int(120.5 * height / Height);
    int first = -1, last = -1;
    for (int x = left; x < left + width; ++x)
        if (near(shot.Pixel(x, row))) {
            if (first < 0) first = x;
            last = x;
        }
    int end = left + int(std::lround(639.0 * width / Width)) - 1;  // the last screen column of picture column 638
    Report(std::abs(first - left) <= 1, "line starts", first, left);
    Report(std::abs(last - end) <= 1, "line ends", last, end);

    long topLit = 0;
    for (int x = left; x < left + width; ++x) topLit += shot.Pixel(x, top) != 0;
    Report(topLit > 0, "top row lit", topLit, 1);
    return Failures ? 1 : 0;
}

// Screen pixels around the picture that are not black.
long LitMargin(const Shot& s) {
    long n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const platform::PicturePlace& at = s.place;
            bool picture = x >= at.left && x < at.left + at.width && y >= at.top && y < at.top + at.height;
            const uint8_t* p = &s.rgb[3 * (size_t(y) * s.width + x)];
            n += !picture && (p[0] | p[1] | p[2]) != 0;
        }
    return n;
}

// The lines typed on the writer's page in the first shot (white, the font's
// colour) are in the second at the same place on the screen; a white star or
// two may have moved on. Around the picture both shots are black.
int CheckKept(const Shot& a, const Shot& b) {
    long ink = 0, kept = 0;
    for (int y = 180; y < Height; ++y)
        for (int x = 120; x < 520; ++x) {
            if (a.At(x, y) != 0xFFFFFF) continue;
            ++ink;
            kept += b.At(x, y) == 0xFFFFFF;
        }
    Report(ink >= 200, "typed ink", ink, 200);
    Report(kept * 100 >= ink * 98, "ink kept", kept, ink * 98 / 100);
    long first = LitMargin(a), second = LitMargin(b);
    Report(first == 0, "margins", first, 0);
    Report(second == 0, "margins", second, 0);
    return Failures ? 1 : 0;
}

// Pixels of the picture that differ between two shots, in rows [top, bottom).
long Differences(const Shot& a, const Shot& b, int top, int bottom) {
    long n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < Width; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
}

double Brightness(const Shot& s) {
    double sum = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint32_t c = s.At(x, y);
            sum += (c >> 16) + ((c >> 8) & 255) + (c & 255);
        }
    return sum / (3.0 * Width * Height);
}

// Where velmora-capture's frames in `frames` (a run of them, each 640x480)
// all agree, the picture stands still: the shot shows those pixels in the
// same colours, every screen pixel of each one's block. Enough of the
// picture must stand still for that to say something: the logo, the plate
// and the typed lines are far more than a fifth of it.
int CheckStill(const Shot& shot, const std::string& frames) {
    std::vector<Shot> run;
    for (const auto& entry : std::filesystem::directory_iterator(frames)) {
        run.emplace_back();
        if (!ReadShot(entry.path().c_str(), run.back()) || run.back().place.width != Width) return 2;
    }
    if (shot.Sharp()) return 2;  // whole screen pixels for each picture pixel, or no block to compare
    const int scale = shot.place.factor, left = shot.place.left, top = shot.place.top;
    long still = 0, wrong = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint32_t colour = run.empty() ? 0 : run[0].At(x, y);
            bool agree = !run.empty();
            for (const Shot& frame : run) agree = agree && frame.At(x, y) == colour;
            if (!agree) continue;
            ++still;
            bool same = true;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) {
                    size_t row = size_t(top + y * scale + dy), column = left + x * scale + dx;
                    const uint8_t* rgb = &shot.rgb[3 * (row * shot.width + column)];
                    same = same && (uint32_t(rgb[0]) << 16 | rgb[1] << 8 | rgb[2]) == colour;
                }
            wrong += !same;
        }
    Report(still >= Width * Height / 5, "standing still", still, Width * Height / 5);
    Report(wrong == 0, "shown otherwise", wrong, 0);
    return Failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 8 && std::strcmp(argv[1], "placed") == 0)) {
        std::fprintf(stderr, "usage: velmora-screen-check picture|same|moved|darker|kept|still SHOT ARG\n"
                             "       velmora-screen-check placed SHOT RESOURCE-DIR LEFT TOP WIDTH HEIGHT\n");
        return 2;
    }
    const std::string command = argv[1];
    Shot first, second;
    if (!ReadShot(argv[2], first)) return 2;
    if (command == "picture") return CheckPicture(first, argv[3]);
    if (command == "still") return CheckStill(first, argv[3]);
    if (command == "placed")
        return CheckPlaced(first, argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                           std::atoi(argv[7]));
    if (!ReadShot(argv[3], second) || second.width != first.width || second.height != first.height) return 2;
    if (command == "kept") return CheckKept(first, second);
    if (command == "same") {
        long n = Differences(first, second, 0, Height);
        Report(n == 0, "changed", n, 0);
    } else if (command == "moved") {
        long n = Differences(first, second, 0, 120);  // the fire never stands still
        Report(n > 0, "changed", n, 1);
    } else if (command == "darker") {
        double before = Brightness(first), after = Brightness(second);
        std::printf("brightness %.2f then %.2f\n", before, after);
        if (!(after < before * 0.9)) ++Failures;
    } else {
        std::fprintf(stderr, "unknown check %s\n", command.c_str());
        return 2;
    }
    return Failures ? 1 : 0;
}
