// The text writer: lays out one line of the page text at a time, lets its
// glyphs rise from the bottom of the WriterSurface into place, holds the
// finished page, slides it off the screen and goes on with the next page.
#include "writer/writer.h"

#include "display/display.h"

constexpr int32_t WriterWidth = 400;
constexpr int32_t WriterHeight = 300;
constexpr int32_t GlyphWidth = 10;
constexpr int32_t GlyphHeight = 15;
constexpr int32_t ColumnStep = 11;
constexpr int32_t LineStep = 16;
constexpr int32_t RiseStart = WriterHeight;  // glyphs start just below the surface
constexpr int32_t RiseDelay = 12;            // each later non-space glyph starts lower
constexpr int32_t RiseSpeed = 6;
constexpr int32_t HoldLength = 500;
constexpr int32_t ScrollSpeed = 3;
constexpr int32_t ScrollEnd = 298;  // offsets run 3, 6, ... 300; the step after 300 resets
constexpr int32_t WriterLeft = 120;
constexpr int32_t WriterTop = 180;

constexpr int32_t LineMark = '+' - 32;
constexpr int32_t PageMark = '$' - 32;
constexpr int32_t TextMark = '}' - 32;

const char* TextSource = TextPages;

GlyphRecord GlyphRecords[GlyphRecordCount];
int32_t TextCursor;
int32_t LineLength;
int32_t LineY;
int32_t WriterPhase;
int32_t HoldFrames;
int32_t ScrollOffset;
RECT WriterRect;

void LayoutNextLine() {
    LineLength = 0;
    int32_t column = 0;
    int32_t rising = RiseStart;
    for (GlyphRecord& record : GlyphRecords) {
        const int32_t ch = static_cast<signed char>(TextSource[TextCursor]);
        ++TextCursor;
        record.x = column;
        record.glyph = ch - 32;
        if (ch == ' ') {
            record.y = RiseStart;
        } else {
            record.y = rising;
            rising += RiseDelay;
        }
        if (ch == '+' || ch == '$' || ch == '}') return;
        ++LineLength;
        column += ColumnStep;
    }
}

// Fill from the current line down; the finished lines above stay.
void ClearWriter() {
    DDBLTFX effects{};
    effects.dwSize = sizeof(effects);
    effects.dwFillColor = 0;
    RECT area{0, LineY, WriterWidth, WriterHeight};
    WriterSurface->Blt(&area, nullptr, nullptr, DDBLT_COLORFILL, &effects);
}

void ScrollOutStep() {
    if (ScrollOffset >= ScrollEnd) {
        WriterRect = RECT{0, 0, WriterWidth, WriterHeight};
        ScrollOffset = 0;
        WriterPhase = Typing;
        LineY = 0;
        ClearWriter();
    } else {
        ScrollOffset += ScrollSpeed;
        WriterRect = RECT{0, 0, WriterWidth, WriterHeight - ScrollOffset};
    }
}

// Raise each glyph of the line and draw it; a glyph still below the bottom
// edge shows only its top rows.
static void RaiseLine() {
    for (int32_t i = 0; i < LineLength; ++i) {
        GlyphRecord& record = GlyphRecords[i];
        for (int32_t step = 0; step < RiseSpeed && record.y > LineY; ++step) --record.y;
        const int32_t rows = record.y <= WriterHeight - GlyphHeight ? GlyphHeight : WriterHeight - record.y;
        RECT cell{GlyphWidth * record.glyph, 0, GlyphWidth * record.glyph + GlyphWidth, rows};
        WriterSurface->BltFast(static_cast<DWORD>(record.x), static_cast<DWORD>(record.y), FontSurface, &cell,
                               DDBLTFAST_NOCOLORKEY);
    }
}

// The line is done when its last character is in place; its mark says what
// follows. A line too long to hold its mark in the records never completes
// (CHECK_PAGE_TEXT refuses such a text).
static void EndLine() {
    if (LineLength >= GlyphRecordCount || GlyphRecords[LineLength - 1].y != LineY) return;
    const int32_t mark = GlyphRecords[LineLength].glyph;
    if (mark == LineMark) {
        LineY += LineStep;
        ClearWriter();
        LayoutNextLine();
    } else if (mark == PageMark) {
        LineY += LineStep;
        ClearWriter();
        WriterPhase = Holding;
        LayoutNextLine();
    } else if (mark == TextMark) {
        LineY += LineStep;
        ClearWriter();
        WriterPhase = Holding;
        TextCursor = 0;
        LayoutNextLine();
        LineY = 0;
    }
}

void DrawWriter() {
    if (WriterPhase == Typing) {
        ClearWriter();
        if (LineLength > 1) {
            RaiseLine();
            EndLine();
        } else if (GlyphRecords[0].glyph == LineMark) {
            // An empty line: nothing to draw, the next line goes lower.
            LineY += LineStep;
            LayoutNextLine();
        }
        BltFastToBack(WriterLeft, WriterTop, WriterSurface, &WriterRect, DDBLTFAST_SRCCOLORKEY);
    } else if (WriterPhase == Holding) {
        ++HoldFrames;
        if (HoldFrames == HoldLength) {
            HoldFrames = 0;
            WriterPhase = ScrollingOut;
        }
        BltFastToBack(WriterLeft, WriterTop, WriterSurface, &WriterRect, DDBLTFAST_SRCCOLORKEY);
    } else if (WriterPhase == ScrollingOut) {
        ScrollOutStep();
        BltFastToBack(WriterLeft, static_cast<DWORD>(WriterTop + ScrollOffset), WriterSurface, &WriterRect,
                      DDBLTFAST_SRCCOLORKEY);
    }
}
