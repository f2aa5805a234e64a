// The process entry in the browser: the page's test mode when its address asks
// for it, then the program's WinMain. The page calls this at the first click
// or key, or at once in test mode.
#include "platform/core/internal.h"
#include "platform/web/page.h"
#include "platform/web/test_mode.h"

int main(int, char**) {
    if (PageTestMode() && !platform::StartTestMode()) return 2;
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    platform::Shutdown();
    return code;
}
