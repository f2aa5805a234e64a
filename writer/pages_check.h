// Build-time check of a page text. The writer only shows a text that keeps
// a few limits; the text is a constant, so CHECK_PAGE_TEXT refuses a bad one
// when the program is compiled, with a message naming the limit it breaks.
#pragma once

#include <cstdint>

enum PageTextFault : int32_t {
    PageTextKept = 0,
    LineLengthFault,     // a line of 1 character or of more than 36
    EmptyPageEndFault,   // an empty line marked "$" or "}"
    TrailingSpaceFault,  // two or more non-space characters, then a space last
    PageLengthFault,     // more than 18 lines on one page
    NoEndFault,          // the text has no "}"
    NoGlyphFault,        // a character with no glyph in the font strip
};

// Space, digits, upper-case letters and the punctuation of codes 33..47 and
// 58..64; "$" and "+" are marks and their cells are blank.
consteval bool HasGlyphCell(char ch) {
    const int32_t code = static_cast<signed char>(ch);
    return code == ' ' || (code >= 33 && code <= 90 && code != '$' && code != '+');
}

// The first limit the text breaks, reading line by line up to its "}".
consteval PageTextFault FindPageTextFault(const char* text) {
    int32_t cursor = 0;
    int32_t linesOnPage = 0;
    for (;;) {
        int32_t length = 0;
        int32_t nonSpaces = 0;
        char last = ' ';
        char mark = text[cursor++];
        while (mark != '+' && mark != '$' && mark != '}') {
            if (mark == '\0') return NoEndFault;
            if (!HasGlyphCell(mark)) return NoGlyphFault;
            ++length;
            if (mark != ' ') ++nonSpaces;
            last = mark;
            mark = text[cursor++];
        }
        if (length == 1 || length > 36) return LineLengthFault;
        if (length == 0 && mark != '+') return EmptyPageEndFault;
        if (nonSpaces >= 2 && last == ' ') return TrailingSpaceFault;
        if (++linesOnPage > 18) return PageLengthFault;
        if (mark == '$') linesOnPage = 0;
        if (mark == '}') return PageTextKept;
    }
}

// One assertion per limit, so the compiler names the limit that failed.
#define CHECK_PAGE_TEXT(text)                                                                  \
    static_assert(FindPageTextFault(text) != LineLengthFault,                                  \
                  "page text: every line must hold 0 or 2 to 36 characters");                  \
    static_assert(FindPageTextFault(text) != EmptyPageEndFault,                                \
                  "page text: the line that ends a page or the text must not be empty");       \
    static_assert(FindPageTextFault(text) != TrailingSpaceFault,                               \
                  "page text: a line with two or more non-space characters must not end in a " \
                  "space");                                                                    \
    static_assert(FindPageTextFault(text) != PageLengthFault,                                  \
                  "page text: a page must hold at most 18 lines");                             \
    static_assert(FindPageTextFault(text) != NoEndFault,                                       \
                  "page text: the text must end with a '}' mark");                             \
    static_assert(FindPageTextFault(text) != NoGlyphFault,                                     \
                  "page text: a character has no glyph (only space, A-Z, 0-9 and the "          \
                  "punctuation of codes 33-47 and 58-64 but $ and + have one)")
