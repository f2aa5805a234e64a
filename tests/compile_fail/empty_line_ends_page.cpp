// An empty line marked "$" is never completed.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "A LINE OF TEXT+"
    "$"
    "------------------------------------}";

CHECK_PAGE_TEXT(Text);
