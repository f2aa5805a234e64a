// A text right at every limit, which must compile: an empty first line,
// lines of 2 and 36 characters, one letter followed by spaces, a line of
// spaces, 18 lines on a page, every character that has a glyph, and
// anything at all after the "}".
#include "writer/pages_check.h"

constexpr char Text[] =
    "+"
    "AB+"
    "------------------------------------+"
    "X     +"
    "  +"
    "                                    +"
    "LINE 7: !\"#%&'()*,-./+"
    "LINE 8: !\"#%&'()*,-./+"
    "LINE 9: !\"#%&'()*,-./+"
    "LINE 10: !\"#%&'()*,-./+"
    "LINE 11: !\"#%&'()*,-./+"
    "LINE 12: !\"#%&'()*,-./+"
    "LINE 13: !\"#%&'()*,-./+"
    "LINE 14: !\"#%&'()*,-./+"
    "LINE 15: !\"#%&'()*,-./+"
    "LINE 16: !\"#%&'()*,-./+"
    "LINE 17: !\"#%&'()*,-./+"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQR$"
    "STUVWXYZ$"
    "------------------------------------}"
    "anything after the end mark is never read";

CHECK_PAGE_TEXT(Text);
