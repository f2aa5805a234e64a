// The window over the backend's; the cursor, message boxes, debugger output,
// Sleep and the screen metrics. Its messages are in messages.cpp.
#include <cstdio>
#include <cstring>

#include "platform/core/internal.h"
#include "platform/seam.h"
#include "platform/win32.h"

struct PlatformWindow {
    WNDPROC procedure;
};
struct PlatformModule {
    int unused;
};
struct PlatformCursor {
    int unused;
};

namespace platform {
namespace {

WNDCLASSA WindowClass;
bool ClassRegistered = false;
PlatformWindow TheWindow;
PlatformCursor Arrow;  // the one cursor there is
char WindowTitle[64] = "";
bool WindowAlive = false;
bool PointerShown = true;  // until the program hides it
uint64_t SleptMilliseconds = 0;  // asked for, skipped or not
int WindowIconWidth = 0;          // of the icon the window was made with

bool IsMainWindow(HWND window) { return WindowAlive && window == &TheWindow; }

}  // namespace

HWND MainWindow() { return WindowAlive ? &TheWindow : nullptr; }

LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return TheWindow.procedure(window, message, wParam, lParam);
}

const char* MainWindowTitle() { return WindowTitle; }

bool IsFullScreen() { return WindowAlive && backend::FullScreen(); }

}  // namespace platform

using namespace platform;

WORD RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpfnWndProc) return 0;
    WindowClass = *windowClass;
    ClassRegistered = true;
    return 1;
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD, int x, int y, int width, int height,
                     HWND, HMENU, HINSTANCE, LPVOID) {
    HRESULT injected;
    const char* title = windowName ? windowName : "";
    std::snprintf(WindowTitle, sizeof WindowTitle, "%s", title);
    if (!ClassRegistered || !className || std::strcmp(className, WindowClass.lpszClassName) != 0 || WindowAlive) {
        std::fprintf(stderr, "%s: no such window class\n", title);
        return nullptr;
    }
    if (InjectedFailure("CreateWindowExA", &injected)) {
        std::fprintf(stderr, "%s: the window could not be created\n", title);
        return nullptr;
    }
    const IconPicture* icon = IconPictureOf(WindowClass.hIcon);
    WindowIconWidth = icon ? icon->width : 0;
    if (!backend::OpenWindow(title, x, y, width, height, icon)) {
        std::fprintf(stderr, "%s: %s\n", title, backend::LastError());
        return nullptr;
    }
    TheWindow = {WindowClass.lpfnWndProc};
    WindowAlive = true;
    return &TheWindow;
}

BOOL ShowWindow(HWND window, int) {
    if (!IsMainWindow(window)) return FALSE;
    backend::ShowWindow();
    // Showing activates the window, and the pointer is over it.
    ActivateEvent(true);
    QueueMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 1);
    return FALSE;
}

BOOL UpdateWindow(HWND window) { return IsMainWindow(window); }

BOOL DestroyWindow(HWND window) {
    if (!IsMainWindow(window)) return FALSE;
    TheWindow.procedure(window, WM_DESTROY, 0, 0);
    ForgetWindowMessages(window);
    backend::ClosePresenter();
    backend::CloseWindow();
    WindowAlive = false;
    return TRUE;
}

int GetSystemMetrics(int index) {
    int width, height;
    if (!backend::ScreenSize(&width, &height)) return 0;
    if (index == SM_CXSCREEN) return width;
    if (index == SM_CYSCREEN) return height;
    return 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_CLOSE) DestroyWindow(window);
    // Alt+F4 asks the window to close, as the system menu's Close does.
    if (message == WM_SYSKEYDOWN && wParam == VK_F4 && IsMainWindow(window))
        TheWindow.procedure(window, WM_CLOSE, 0, 0);
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor) {
    PointerShown = cursor != nullptr;
    backend::ShowPointer(PointerShown);
    return &Arrow;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) { return &Arrow; }

HGDIOBJ GetStockObject(int) {
    static GdiObject stock{GdiObject::StockObject};
    return &stock;
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT) {
    RecordMessageBox(text ? text : "");
    bool overWindow = IsMainWindow(window);
    if (FastMode || !backend::ShowMessageBox(overWindow, caption, text))
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return IDOK;
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    RecordDebugOutput(text);
    backend::DebugOutput(text);
}

// Sleeps in short steps so that a close request (Ctrl+C) cuts the pause short.
void Sleep(DWORD milliseconds) {
    SleptMilliseconds += milliseconds;
    if (FastMode) return;
    uint64_t end = backend::Milliseconds() + milliseconds;
    while (!CloseRequested()) {
        uint64_t now = backend::Milliseconds();
        if (now >= end) break;
        backend::Delay(int(end - now < 10 ? end - now : 10));
    }
}

HMODULE GetModuleHandleA(LPCSTR) {
    static PlatformModule executable;
    return &executable;
}

bool SeamPointerShown() { return PointerShown; }

uint64_t SeamSleptMilliseconds() { return SleptMilliseconds; }

const char* SeamWindowTitle() { return MainWindowTitle(); }

int SeamWindowIconWidth() { return WindowIconWidth; }
