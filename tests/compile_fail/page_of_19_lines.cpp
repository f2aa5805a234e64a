// Line 18 of a page would run past the bottom of the surface.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "LINE NUMBER 1+"
    "LINE NUMBER 2+"
    "LINE NUMBER 3+"
    "LINE NUMBER 4+"
    "LINE NUMBER 5+"
    "LINE NUMBER 6+"
    "LINE NUMBER 7+"
    "LINE NUMBER 8+"
    "LINE NUMBER 9+"
    "LINE NUMBER 10+"
    "LINE NUMBER 11+"
    "LINE NUMBER 12+"
    "LINE NUMBER 13+"
    "LINE NUMBER 14+"
    "LINE NUMBER 15+"
    "LINE NUMBER 16+"
    "LINE NUMBER 17+"
    "------------------------------------$"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
