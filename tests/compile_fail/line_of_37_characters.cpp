// A 37th column would reach past the right edge of the surface.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "THIS LINE HAS ONE COLUMN TOO MANY....+"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
