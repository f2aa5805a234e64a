// Without a "}" the writer would read past the end of the text.
#include "writer/pages_check.h"

constexpr char Text[] =
    "------------------------------------+"
    "A LINE OF TEXT+"
    "------------------------------------$";

CHECK_PAGE_TEXT(Text);
