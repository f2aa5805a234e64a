// The window and its Win32-shaped message queue, fed by the backend's events;
// the cursor, message boxes, debugger output, Sleep and the screen metrics.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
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
char WindowTitle[64] = "";
bool WindowAlive = false;
bool Active = false;
volatile std::sig_atomic_t CloseRequests = 0;
std::sig_atomic_t CloseRequestsSeen = 0;

// The queue: posted messages in order; WM_QUIT is a flag read when it is empty.
constexpr int QueueSize = 256;
MSG Queue[QueueSize];
int QueueHead = 0;
int QueueCount = 0;
bool QuitPosted = false;
int QuitCode = 0;

// Messages a test queued as if from the system, delivered once a window exists.
MSG SystemInput[64];
int SystemInputCount = 0;

DWORD Now() { return DWORD(backend::Milliseconds()); }

bool Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (QueueCount == QueueSize) return false;
    MSG& m = Queue[(QueueHead + QueueCount++) % QueueSize];
    m = MSG{window, message, wParam, lParam, Now(), {0, 0}};
    return true;
}

bool Pending(UINT message) {
    for (int i = 0; i < QueueCount; ++i)
        if (Queue[(QueueHead + i) % QueueSize].message == message) return true;
    return false;
}

void DropMessagesFor(HWND window) {
    int kept = 0;
    for (int i = 0; i < QueueCount; ++i) {
        MSG m = Queue[(QueueHead + i) % QueueSize];
        if (m.hwnd != window) Queue[(QueueHead + kept++) % QueueSize] = m;
    }
    QueueCount = kept;
}

bool CloseRequested() { return CloseRequests != CloseRequestsSeen; }

// Moves what the system has for us into the queue.
void PumpEvents() {
    if (!WindowAlive) return;
    if (CloseRequested()) {
        CloseRequestsSeen = CloseRequests;
        CloseEvent();
    }
    for (int i = 0; i < SystemInputCount; ++i) {
        const MSG& m = SystemInput[i];
        Enqueue(&TheWindow, m.message, m.wParam, m.lParam);
    }
    SystemInputCount = 0;
    backend::PollEvents();
}

void (*IdleHook)() = nullptr;

// Waits a little for the system to have something; wakes for signals too.
void WaitForEvents() {
    if (IdleHook) return IdleHook();
    if (WindowAlive) backend::WaitForEvents(50);
    else backend::Delay(5);
}

}  // namespace

void KeyEvent(WPARAM virtualKey, bool down, bool alt, bool repeat) {
    if (!WindowAlive || !virtualKey) return;
    if (down) {
        LPARAM flags = (repeat ? 1 << 30 : 0) | (alt ? 1 << 29 : 0);
        Enqueue(&TheWindow, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, flags);
    } else {
        Enqueue(&TheWindow, alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, 0);
    }
}

void CloseEvent() {
    if (WindowAlive && !Pending(WM_CLOSE)) Enqueue(&TheWindow, WM_CLOSE, 0, 0);
}

// Losing the focus in full screen loses every surface.
void ActivateEvent(bool active) {
    if (!WindowAlive || active == Active) return;
    Active = active;
    if (!active && IsFullScreen()) LoseAllSurfaces();
    Enqueue(&TheWindow, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void PointerEvent() {
    if (!WindowAlive || Pending(WM_SETCURSOR)) return;
    Enqueue(&TheWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(&TheWindow), 1);
}

bool WindowExists() { return WindowAlive; }

const char* MainWindowTitle() { return WindowTitle; }

bool IsFullScreen() { return WindowAlive && backend::FullScreen(); }

void RequestClose() { CloseRequests = CloseRequests + 1; }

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
    if (!backend::OpenWindow(title, x, y, width, height, IconPictureOf(WindowClass.hIcon))) {
        std::fprintf(stderr, "%s: %s\n", title, backend::LastError());
        return nullptr;
    }
    TheWindow = {WindowClass.lpfnWndProc};
    WindowAlive = true;
    Active = false;
    return &TheWindow;
}

BOOL ShowWindow(HWND window, int) {
    if (window != &TheWindow || !WindowAlive) return FALSE;
    backend::ShowWindow();
    // Showing activates the window, and the pointer is over it.
    ActivateEvent(true);
    Enqueue(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 1);
    return FALSE;
}

BOOL UpdateWindow(HWND window) { return window == &TheWindow && WindowAlive; }

BOOL DestroyWindow(HWND window) {
    if (window != &TheWindow || !WindowAlive) return FALSE;
    TheWindow.procedure(window, WM_DESTROY, 0, 0);
    DropMessagesFor(window);
    backend::ClosePresenter();
    backend::CloseWindow();
    WindowAlive = false;
    Active = false;
    return TRUE;
}

int GetSystemMetrics(int index) {
    int width, height;
    if (!backend::ScreenSize(&width, &height)) return 0;
    if (index == SM_CXSCREEN) return width;
    if (index == SM_CYSCREEN) return height;
    return 0;
}

BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT removeFlags) {
    PumpEvents();
    if (QueueCount > 0) {
        *message = Queue[QueueHead];
        if (removeFlags & PM_REMOVE) {
            QueueHead = (QueueHead + 1) % QueueSize;
            --QueueCount;
        }
        return TRUE;
    }
    if (QuitPosted) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(QuitCode), 0, Now(), {0, 0}};
        if (removeFlags & PM_REMOVE) QuitPosted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    while (!PeekMessageA(message, window, filterMin, filterMax, PM_REMOVE)) WaitForEvents();
    return message->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
    if (message->hwnd != &TheWindow || !WindowAlive) return 0;
    return TheWindow.procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WaitMessage() {
    MSG m;
    while (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) WaitForEvents();
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != &TheWindow || !WindowAlive) return FALSE;
    RecordPostedMessage(window, message);
    return Enqueue(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    QuitPosted = true;
    QuitCode = exitCode;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_CLOSE) DestroyWindow(window);
    // Alt+F4 asks the window to close, as the system menu's Close does.
    if (message == WM_SYSKEYDOWN && wParam == VK_F4 && window == &TheWindow && WindowAlive)
        TheWindow.procedure(window, WM_CLOSE, 0, 0);
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor) {
    static PlatformCursor arrow;
    backend::ShowPointer(cursor != nullptr);
    return &arrow;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
    static PlatformCursor arrow;
    return &arrow;
}

HGDIOBJ GetStockObject(int) {
    static GdiObject stock{GdiObject::StockObject};
    return &stock;
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT) {
    RecordMessageBox(text ? text : "");
    bool overWindow = window == &TheWindow && WindowAlive;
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

void SeamSetIdleHook(void (*hook)()) { IdleHook = hook; }

void SeamQueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (SystemInputCount < static_cast<int>(sizeof SystemInput / sizeof SystemInput[0]))
        SystemInput[SystemInputCount++] = MSG{nullptr, message, wParam, lParam, 0, {0, 0}};
}
