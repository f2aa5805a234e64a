// velmora-icon ICO PNG SIZE: writes an icon file's SIZE x SIZE image as an
// RGBA PNG, for desktops that look for the program's icon by name. Without
// an image of that size, the largest whose side divides SIZE is scaled up,
// nearest-neighbour.
// Reads uncompressed images of 1, 4, 8, 24 or 32 bits with their AND mask,
// and images stored as PNG, which it copies as they are.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Little(const Bytes& b, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= uint32_t(b[at + i]) << (8 * i);
    return value;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "velmora-icon: %s\n", message.c_str());
    return 1;
}

// An image stored as PNG: the PNG signature's first four bytes.
bool IsPng(const Bytes& b, size_t at, size_t size) {
    return size >= 8 && b[at] == 0x89 && b[at + 1] == 'P' && b[at + 2] == 'N' && b[at + 3] == 'G';
}

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    bool good = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && good;
}

// Decodes one bitmap image (info header, colour table, colour rows, mask rows,
// both bottom-up) into top-down RGBA; false when it is not one we read.
bool DecodeImage(const Bytes& b, size_t at, size_t size, int side, std::vector<uint8_t>* rgba) {
    if (size < 40 || at + size > b.size()) return false;
    uint32_t header = Little(b, at, 4);
    int width = int32_t(Little(b, at + 4, 4)), height = int32_t(Little(b, at + 8, 4)) / 2;
    int bits = int(Little(b, at + 14, 2));
    uint32_t used = Little(b, at + 32, 4);
    if (width != side || height != side || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
        return false;
    size_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    size_t stride = (size_t(width) * bits + 31) / 32 * 4, maskStride = (size_t(width) + 31) / 32 * 4;
    size_t table = at + header, rows = table + 4 * colours, mask = rows + stride * height;
    if (mask + maskStride * height > at + size) return false;
    rgba->assign(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        size_t row = rows + stride * (height - 1 - y), maskRow = mask + maskStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            uint8_t* out = rgba->data() + (size_t(y) * width + x) * 4;
            size_t pixel;
            if (bits <= 8) {
                size_t bit = size_t(x) * bits;
                uint32_t index = (b[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= colours) return false;
                pixel = table + 4 * index;
            } else {
                pixel = row + size_t(x) * (bits / 8);
            }
            out[0] = b[pixel + 2];
            out[1] = b[pixel + 1];
            out[2] = b[pixel];
            bool clear = (b[maskRow + x / 8] >> (7 - x % 8)) & 1;
            out[3] = bits == 32 ? b[pixel + 3] : clear ? 0 : 255;
        }
    }
    return true;
}

bool WritePng(const char* path, const std::vector<uint8_t>& rgba, int side) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path, 0, rgba.data(), 0, nullptr) != 0;
}

// Each pixel of the side x side image as a factor x factor block: pixel art
// stays crisp at a whole-number scale.
std::vector<uint8_t> Scale(const std::vector<uint8_t>& rgba, int side, int factor) {
    int scaled = side * factor;
    std::vector<uint8_t> out(size_t(scaled) * scaled * 4);
    for (int y = 0; y < scaled; ++y)
        for (int x = 0; x < scaled; ++x)
            for (int c = 0; c < 4; ++c)
                out[(size_t(y) * scaled + x) * 4 + c] = rgba[(size_t(y / factor) * side + x / factor) * 4 + c];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmora-icon ICO PNG SIZE\n");
        return 2;
    }
    int size = std::atoi(argv[3]);
    if (size <= 0) return Fail(std::string("no such size: ") + argv[3]);
    std::ifstream in(argv[1], std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 6 || Little(b, 0, 2) != 0 || Little(b, 2, 2) != 1) return Fail(std::string(argv[1]) + " is no icon");
    // The image of exactly that size, else the largest whose side divides it.
    int count = int(Little(b, 4, 2)), best = -1, bestSide = 0;
    for (int i = 0; i < count && 6 + 16 * size_t(i + 1) <= b.size(); ++i) {
        size_t entry = 6 + 16 * size_t(i);
        int width = b[entry] ? b[entry] : 256, height = b[entry + 1] ? b[entry + 1] : 256;
        size_t bytes = Little(b, entry + 8, 4), at = Little(b, entry + 12, 4);
        if (width != height || size % width != 0 || at + bytes > b.size()) continue;
        if (IsPng(b, at, bytes) && width != size) continue;  // copied as it is, never scaled
        if (width > bestSide) best = i, bestSide = width;
    }
    if (best < 0)
        return Fail(std::string(argv[1]) + " has no image that makes " + std::to_string(size) + " x " +
                    std::to_string(size));
    size_t entry = 6 + 16 * size_t(best);
    size_t bytes = Little(b, entry + 8, 4), at = Little(b, entry + 12, 4);
    if (IsPng(b, at, bytes))
        return WriteFile(argv[2], b.data() + at, bytes) ? 0 : Fail(std::string("could not write ") + argv[2]);
    std::vector<uint8_t> rgba;
    if (!DecodeImage(b, at, bytes, bestSide, &rgba))
        return Fail("the " + std::to_string(bestSide) + " image is unreadable");
    return WritePng(argv[2], Scale(rgba, bestSide, size / bestSide), size) ? 0
                                                                         : Fail(std::string("could not write ") + argv[2]);
}
