// The starfield: 700 stars at fixed lateral positions, falling in depth by 2
// a frame and projected about (320, 300) with scales that swing on a sine table.
#include <cmath>

#include "display/display.h"
#include "effects/effects.h"

Star Stars[StarCount];
int32_t SineTable[SineTableSize];
int32_t StarPhaseX = 32;
int32_t StarPhaseY = 0;

// The angle is advanced before each entry, by repeated addition, in double
// precision; 6.2831 is a little short of a full turn.
void BuildSineTable(int32_t count, int32_t amplitude, int32_t* table) {
    double step = 6.2831 / count;
    double angle = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        angle += step;
        table[i] = static_cast<int32_t>(amplitude * (std::sin(angle) + 1.0));
    }
}

void InitStars() {
    for (Star& star : Stars) {
        star.x = NextRandom() % 501 - 249;
        star.y = NextRandom() % 501 - 249;
        star.z = NextRandom() % 701 + 1;
    }
}

void DrawStars() {
    int32_t scaleX = SineTable[StarPhaseX] + 150;
    int32_t scaleY = SineTable[StarPhaseY] + 150;
    for (Star& star : Stars) {
        // Integer division truncates toward zero, as the picture expects.
        int32_t sx = scaleX * star.x / star.z + 320;
        int32_t sy = scaleY * star.y / star.z + 300;
        if (sx > 0 && sx < ScreenWidth && sy > 120 && sy < ScreenHeight) {
            PutPixel(sx, sy, star.z / 140 + 246);
        }
        star.z -= 2;
        if (star.z <= 0) {
            star.z = 700;
        }
        if (star.x > 250) {
            star.x = -250;
        }
        if (star.y > 250) {
            star.y = -250;
        }
    }
    StarPhaseY = (StarPhaseY + 1) & 127;
    StarPhaseX = (StarPhaseX + 1) & 127;
}
