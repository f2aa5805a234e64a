// The trailing space would finish the line before its last letters arrive.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "TWO WORDS AND A SPACE +"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
