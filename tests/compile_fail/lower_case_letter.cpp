// The font has no lower-case glyphs.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "Lower case+"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
