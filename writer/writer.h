// The text writer: the page string and the animation that types it, page
// after page, onto the WriterSurface and shows it over the stars.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// pages.cpp
extern const char TextPages[];

// writer.cpp
// The text LayoutNextLine reads: TextPages, or a fixture text in the tests.
extern const char* TextSource;

struct GlyphRecord {
    int32_t x;      // left edge on the WriterSurface
    int32_t y;      // current top edge; rises to LineY
    int32_t glyph;  // character code - 32: the cell in the FONT strip
};
constexpr int GlyphRecordCount = 38;
enum : int32_t { Typing = 0, Holding = 1, ScrollingOut = 2 };

extern GlyphRecord GlyphRecords[GlyphRecordCount];
extern int32_t TextCursor;
extern int32_t LineLength;
extern int32_t LineY;
extern int32_t WriterPhase;
extern int32_t HoldFrames;
extern int32_t ScrollOffset;
extern RECT WriterRect;

void LayoutNextLine();
void ClearWriter();
void ScrollOutStep();
void DrawWriter();
