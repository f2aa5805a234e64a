// Where the 640x480 picture goes on an output of any size, in device pixels,
// and how it is scaled there. The picture fills the largest 4:3 area that
// fits, centred on black. Where a whole scale fills that area, or leaves at
// most 12 % of its height unused (2x on 1920x1080), it is shown at that whole
// scale, each pixel a square of whole device pixels. Elsewhere it is shown
// "sharp": scaled up by the next whole factor with nearest neighbour, then
// filtered linearly down to the area, so that every picture pixel is the same
// size on screen within one device pixel and only its edges are softened. An
// output smaller than the picture shows all of it, scaled down. Pure
// arithmetic: the presenters draw.
#pragma once

#include <cstdint>

namespace platform {

enum class ScaleMethod { Whole, Sharp };

struct PicturePlace {
    int left, top, width, height;  // the picture's rectangle on the output
    ScaleMethod method;
    // Whole: the scale. Sharp: the whole factor the picture is scaled up by
    // before the linear step down (1 where the output is smaller).
    int factor;
};

// The largest factor the sharp method uses: past 7x a whole scale always
// leaves less than 12 % unused.
constexpr int MostSharpFactor = 8;

// The place on an output of `width` x `height` device pixels; an empty
// rectangle where the output is empty.
PicturePlace PlacePicture(int width, int height);

// What one output pixel shows along one axis: picture pixel `first` mixed
// with the next one by `weight` / 256 (0: `first` alone).
struct SharpTap {
    int16_t first;
    uint8_t weight;
};

// Output pixel `index` of `size` along an axis of `pictureSize` picture
// pixels, scaled up `factor` times by nearest neighbour and then linearly to
// `size`, sampling at pixel centres as graphics hardware does. At a whole
// scale (size = pictureSize x factor) every tap is a single picture pixel.
SharpTap SharpSample(int index, int size, int pictureSize, int factor);

}  // namespace platform
