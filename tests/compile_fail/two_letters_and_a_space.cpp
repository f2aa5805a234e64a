// Two letters are enough: the space would arrive with the first, before the second.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "AB +"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
