// Brings the top-level window of the given title back to the front, as
// Alt+Tab or a click on its taskbar button would: restored if it is
// minimised, then made the foreground window. Exit code 0 once it is the
// foreground window, 1 if there is no such window or it did not come back.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HWND window = FindWindowA(nullptr, argv[1]);
    if (!window) return 1;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    for (int waited = 0; waited < 50 && GetForegroundWindow() != window; ++waited) Sleep(100);
    return GetForegroundWindow() == window ? 0 : 1;
}
