// A line of one character is never completed.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "X+"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
