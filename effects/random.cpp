// The one pseudo-random generator: a linear congruential recurrence whose
// state starts at 1 and is never reseeded, so every run draws the same values.
#include "effects/effects.h"

uint32_t RandomState = 1;

int32_t NextRandom() {
    RandomState = RandomState * 214013u + 2531011u;
    return static_cast<int32_t>((RandomState >> 16) & 32767u);
}
