// The picture's place and scaling method on an output, and the sharp method's
// sampling along one axis.
#include "platform/core/scaling.h"

#include <algorithm>

#include "platform/core/backend.h"

namespace platform {
namespace {

// A whole scale serves while the height it leaves unused is at most this
// share (in percent) of the largest 4:3 area's.
constexpr int64_t MostUnusedPercent = 12;

}  // namespace

PicturePlace PlacePicture(int width, int height) {
    if (width <= 0 || height <= 0) return {0, 0, 0, 0, ScaleMethod::Whole, 1};
    // The largest 4:3 area that fits.
    int64_t fitWidth = width, fitHeight = height;
    if (int64_t(width) * DisplayHeight <= int64_t(height) * DisplayWidth)
        fitHeight = int64_t(width) * DisplayHeight / DisplayWidth;
    else
        fitWidth = int64_t(height) * DisplayWidth / DisplayHeight;
    int whole = std::min(width / DisplayWidth, height / DisplayHeight);
    PicturePlace place;
    if (whole >= 1 && 100 * (fitHeight - int64_t(DisplayHeight) * whole) <= MostUnusedPercent * fitHeight) {
        place = {0, 0, DisplayWidth * whole, DisplayHeight * whole, ScaleMethod::Whole, whole};
    } else {
        // The next whole factor above the area's scale, on the axis that fills it.
        int factor = int(std::max((fitWidth + DisplayWidth - 1) / DisplayWidth,
                                  (fitHeight + DisplayHeight - 1) / DisplayHeight));
        place = {0, 0, int(fitWidth), int(fitHeight), ScaleMethod::Sharp, std::min(factor, MostSharpFactor)};
    }
    place.left = (width - place.width) / 2;
    place.top = (height - place.height) / 2;
    return place;
}

// Output pixel i samples the scaled-up picture at (i + 1/2) * scaled / size
// - 1/2 scaled pixels: between scaled pixels s and s + 1, which belong to
// picture pixels s / factor and (s + 1) / factor. Integer arithmetic over
// 2 * size keeps every case exact.
SharpTap SharpSample(int index, int size, int pictureSize, int factor) {
    int64_t scaled = int64_t(pictureSize) * factor;
    int64_t at = (2 * int64_t(index) + 1) * scaled - size, unit = 2 * int64_t(size);
    if (at <= 0) return {0, 0};
    int64_t s = at / unit;
    if (s >= scaled - 1) return {int16_t(pictureSize - 1), 0};
    int first = int(s / factor);
    if ((s + 1) / factor == first) return {int16_t(first), 0};
    int64_t weight = (at % unit * 256 + unit / 2) / unit;
    if (weight >= 256) return {int16_t(first + 1), 0};
    return {int16_t(first), uint8_t(weight)};
}

}  // namespace platform
