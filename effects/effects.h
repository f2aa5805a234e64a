// The picture's effects: the fire behind the logo, the starfield, the logo,
// the separator line and the credit slide; and the one random generator.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// random.cpp: state 1 at start, never reseeded; yields 0 to 32767.
extern uint32_t RandomState;
int32_t NextRandom();

// fire.cpp
constexpr int FireRows = 103;
constexpr int FireColumns = 290;
extern int32_t FireGrid[FireRows * FireColumns];
extern int32_t SeedValue;
void InitFire();
void DrawFire();

// stars.cpp
struct Star {
    int32_t x;
    int32_t y;
    int32_t z;
};
constexpr int StarCount = 700;
constexpr int SineTableSize = 128;
extern Star Stars[StarCount];
extern int32_t SineTable[SineTableSize];
extern int32_t StarPhaseX;
extern int32_t StarPhaseY;
void BuildSineTable(int32_t count, int32_t amplitude, int32_t* table);
void InitStars();
void DrawStars();

// logo.cpp
extern uint32_t CreditOffset;
HRESULT DrawLogo();
void DrawSeparator();
HRESULT SlideCreditIn();
HRESULT SlideCreditOut();
