// The window and its Win32-shaped message queue, fed by SDL events; the
// cursor, message boxes, debugger output, Sleep and the screen metrics.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/seam.h"
#include "platform/signals.h"
#include "platform/win32.h"

struct PlatformWindow {
    WNDPROC procedure;
    SDL_Window* sdl;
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
bool WindowAlive = false;
bool Active = false;
// The window is made full screen only once it is shown, at the next pause or
// event pump: after asking X11 for full screen, SDL waits up to 100 ms for a
// window manager to move and resize the window (without one, or when the
// window already covers the screen, the whole 100 ms). Until then the window
// covers the screen without borders, and counts as full screen.
bool FullScreenPending = false;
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

bool Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (QueueCount == QueueSize) return false;
    MSG& m = Queue[(QueueHead + QueueCount++) % QueueSize];
    m = MSG{window, message, wParam, lParam, SDL_GetTicks(), {0, 0}};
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

WPARAM VirtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
    switch (key) {
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_RETURN: return VK_RETURN;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_UP: return VK_UP;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT: case SDLK_RALT: return VK_MENU;
        default: return 0;
    }
}

// Alt+Enter switches between full screen and a resizable window; the
// program's window procedure never sees it.
void ToggleFullScreen() {
    SDL_Window* w = TheWindow.sdl;
    if (IsFullScreen()) {
        FullScreenPending = false;
        SDL_SetWindowFullscreen(w, 0);
        SDL_SetWindowBordered(w, SDL_TRUE);
        SDL_SetWindowResizable(w, SDL_TRUE);
        SDL_SetWindowAlwaysOnTop(w, SDL_FALSE);
        SDL_SetWindowSize(w, 2 * DisplayWidth, 2 * DisplayHeight);
        SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    } else {
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowAlwaysOnTop(w, SDL_TRUE);
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
}

void SetActive(bool active) {
    if (active == Active) return;
    Active = active;
    if (!active && IsFullScreen()) LoseAllSurfaces();
    Enqueue(&TheWindow, WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void TranslateEvent(const SDL_Event& e) {
    HWND w = &TheWindow;
    switch (e.type) {
        case SDL_QUIT:
            if (!Pending(WM_CLOSE)) Enqueue(w, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE && !Pending(WM_CLOSE)) Enqueue(w, WM_CLOSE, 0, 0);
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) SetActive(false);
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) SetActive(true);
            break;
        case SDL_KEYDOWN: {
            bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            if (alt && e.key.keysym.sym == SDLK_RETURN) {
                if (!e.key.repeat) ToggleFullScreen();
                break;
            }
            WPARAM key = VirtualKey(e.key.keysym.sym);
            LPARAM flags = e.key.repeat ? (1 << 30) : 0;
            if (key) Enqueue(w, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, flags | (alt ? 1 << 29 : 0));
            break;
        }
        case SDL_KEYUP: {
            WPARAM key = VirtualKey(e.key.keysym.sym);
            if (key) Enqueue(w, (e.key.keysym.mod & KMOD_ALT) ? WM_SYSKEYUP : WM_KEYUP, key, 0);
            break;
        }
        case SDL_MOUSEMOTION:
            if (!Pending(WM_SETCURSOR)) Enqueue(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), 1);
            break;
        case SDL_SYSWMEVENT:
            if (WatchedWindowDestroyed(e) && !Pending(WM_CLOSE)) Enqueue(w, WM_CLOSE, 0, 0);
            break;
        case SDL_AUDIODEVICEREMOVED:
            if (!e.adevice.iscapture && AudioDeviceRemoved) AudioDeviceRemoved(e.adevice.which);
            break;
        default:
            break;
    }
}

void MakePendingFullScreen() {
    if (!FullScreenPending || !WindowAlive || !(SDL_GetWindowFlags(TheWindow.sdl) & SDL_WINDOW_SHOWN)) return;
    FullScreenPending = false;
    SDL_SetWindowFullscreen(TheWindow.sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Moves what the system has for us into the queue.
void PumpEvents() {
    if (!WindowAlive) return;
    MakePendingFullScreen();
    if (CloseRequests != CloseRequestsSeen) {
        CloseRequestsSeen = CloseRequests;
        if (!Pending(WM_CLOSE)) Enqueue(&TheWindow, WM_CLOSE, 0, 0);
    }
    for (int i = 0; i < SystemInputCount; ++i) {
        const MSG& m = SystemInput[i];
        Enqueue(&TheWindow, m.message, m.wParam, m.lParam);
    }
    SystemInputCount = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) TranslateEvent(e);
}

void (*IdleHook)() = nullptr;

// The icons made by LoadIconA: they live as long as the layer does.
constexpr int MaxIcons = 4;
SDL_Surface* Icons[MaxIcons];
int IconCount = 0;

// Waits a little for the system to have something; wakes for signals too.
void WaitForEvents() {
    if (IdleHook) return IdleHook();
    if (!WindowAlive || !SDL_WasInit(SDL_INIT_VIDEO) || !SDL_WaitEventTimeout(nullptr, 50)) SDL_Delay(5);
}

bool InitVideo() {
    return SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

uint32_t Little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Builds an SDL surface from an icon image: an info header, a colour table,
// the colour rows and the AND mask rows, both bottom-up, of 1, 4 or 8 bits.
SDL_Surface* IconImageSurface(const uint8_t* data, size_t size) {
    if (size < 40) return nullptr;
    uint32_t header = Little32(data);
    int w = static_cast<int32_t>(Little32(data + 4)), h = static_cast<int32_t>(Little32(data + 8)) / 2;
    int bits = data[14] | data[15] << 8;
    if (header < 40 || w <= 0 || h <= 0 || w > 256 || h > 256 || (bits != 1 && bits != 4 && bits != 8)) return nullptr;
    size_t colours = 1u << bits, stride = ((w * bits + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
    size_t table = header, rows = table + 4 * colours, mask = rows + stride * h;
    if (header > size || mask + maskStride * h > size) return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    for (int y = 0; y < h; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        const uint8_t* row = data + rows + stride * (h - 1 - y);
        const uint8_t* maskRow = data + mask + maskStride * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            int bit = x * bits;
            int index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            out[x] = transparent ? 0 : 0xFF000000u | (Little32(data + table + 4 * index) & 0xFFFFFFu);
        }
    }
    return s;
}

struct BoxText {
    const char* caption;
    const char* text;
    SDL_Window* parent;
};

bool ShowBox(const void* context) {
    const BoxText* box = static_cast<const BoxText*>(context);
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, box->caption, box->text, box->parent) == 0;
}

}  // namespace

void (*AudioDeviceRemoved)(uint32_t device) = nullptr;

void ReleaseIcons() {
    for (int i = 0; i < IconCount; ++i) SDL_FreeSurface(Icons[i]);
    IconCount = 0;
}

SDL_Window* MainSdlWindow() { return WindowAlive ? TheWindow.sdl : nullptr; }

bool IsFullScreen() {
    return WindowAlive && (FullScreenPending || (SDL_GetWindowFlags(TheWindow.sdl) & SDL_WINDOW_FULLSCREEN) != 0);
}

void RequestClose() { CloseRequests = CloseRequests + 1; }

bool CloseRequested() { return CloseRequests != CloseRequestsSeen; }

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
    if (!ClassRegistered || !className || std::strcmp(className, WindowClass.lpszClassName) != 0 || WindowAlive) {
        std::fprintf(stderr, "%s: no such window class\n", title);
        return nullptr;
    }
    if (InjectedFailure("CreateWindowExA", &injected)) {
        std::fprintf(stderr, "%s: the window could not be created\n", title);
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    SDL_Window* sdl = nullptr;
    if (InitVideo()) {
        sdl = SDL_CreateWindow(title, x, y, width, height,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    }
    if (!sdl) {
        std::fprintf(stderr, "%s: %s\n", title, SDL_GetError());
        return nullptr;
    }
    if (WindowClass.hIcon) SDL_SetWindowIcon(sdl, reinterpret_cast<SDL_Surface*>(WindowClass.hIcon));
    WatchX11Window(sdl);
    TheWindow = {WindowClass.lpfnWndProc, sdl};
    WindowAlive = true;
    FullScreenPending = true;
    Active = false;
    return &TheWindow;
}

BOOL ShowWindow(HWND window, int) {
    if (window != &TheWindow || !WindowAlive) return FALSE;
    SDL_ShowWindow(TheWindow.sdl);
    SDL_RaiseWindow(TheWindow.sdl);
    // Showing activates the window, and the pointer is over it.
    SetActive(true);
    Enqueue(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 1);
    return FALSE;
}

BOOL UpdateWindow(HWND window) { return window == &TheWindow && WindowAlive; }

BOOL DestroyWindow(HWND window) {
    if (window != &TheWindow || !WindowAlive) return FALSE;
    TheWindow.procedure(window, WM_DESTROY, 0, 0);
    DropMessagesFor(window);
    ClosePresenter();
    PrepareX11WindowEnd();
    SDL_DestroyWindow(TheWindow.sdl);
    FinishX11WindowEnd();
    WindowAlive = false;
    FullScreenPending = false;
    Active = false;
    return TRUE;
}

int GetSystemMetrics(int index) {
    SDL_DisplayMode mode;
    if (!InitVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
    if (index == SM_CXSCREEN) return mode.w;
    if (index == SM_CYSCREEN) return mode.h;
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
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(QuitCode), 0, SDL_GetTicks(), {0, 0}};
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
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(cursor ? SDL_ENABLE : SDL_DISABLE);
    return &arrow;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
    static PlatformCursor arrow;
    return &arrow;
}

// The icon as an SDL surface, made from the group's largest image.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    HRSRC group = FindResourceA(instance, name, RT_GROUP_ICON);
    const uint8_t* dir = static_cast<const uint8_t*>(LockResource(LoadResource(instance, group)));
    DWORD size = SizeofResource(instance, group);
    if (!dir || size < 6) return nullptr;
    int count = dir[4] | dir[5] << 8, best = -1, bestWidth = -1;
    for (int i = 0; i < count && 6 + 14u * (i + 1) <= size; ++i) {
        int width = dir[6 + 14 * i] ? dir[6 + 14 * i] : 256;
        if (width > bestWidth) bestWidth = width, best = dir[6 + 14 * i + 12] | dir[6 + 14 * i + 13] << 8;
    }
    if (best < 0) return nullptr;
    HRSRC image = FindResourceA(instance, MAKEINTRESOURCEA(best), RT_ICON);
    const void* bytes = LockResource(LoadResource(instance, image));
    if (!bytes) return nullptr;
    if (IconCount == MaxIcons) return nullptr;
    SDL_Surface* icon = IconImageSurface(static_cast<const uint8_t*>(bytes), SizeofResource(instance, image));
    if (icon) Icons[IconCount++] = icon;
    return reinterpret_cast<HICON>(icon);
}

HGDIOBJ GetStockObject(int) {
    static GdiObject stock{GdiObject::StockObject};
    return &stock;
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT) {
    RecordMessageBox(text ? text : "");
    SDL_Window* parent = window == &TheWindow && WindowAlive ? TheWindow.sdl : nullptr;
    BoxText box = {caption, text, parent};
    // A close signal while the box is up closes it, as OK would.
    if (FastMode || !ShowUntilClosed(ShowBox, &box))
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return IDOK;
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    RecordDebugOutput(text);
    SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "%s", text);
}

// Sleeps in short steps so that a close request (Ctrl+C) cuts the pause short.
void Sleep(DWORD milliseconds) {
    if (FastMode) return;
    Uint64 end = SDL_GetTicks64() + milliseconds;
    MakePendingFullScreen();
    while (!CloseRequested()) {
        Uint64 now = SDL_GetTicks64();
        if (now >= end) break;
        SDL_Delay(static_cast<Uint32>(end - now < 10 ? end - now : 10));
    }
}

HMODULE GetModuleHandleA(LPCSTR) {
    static PlatformModule executable;
    return &executable;
}

void SeamSetIdleHook(void (*hook)()) { IdleHook = hook; }

void SeamResizeWindow(int width, int height) {
    if (!WindowAlive) return;
    if (IsFullScreen()) ToggleFullScreen();
    SDL_SetWindowSize(TheWindow.sdl, width, height);
}

void SeamQueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (SystemInputCount < static_cast<int>(sizeof SystemInput / sizeof SystemInput[0]))
        SystemInput[SystemInputCount++] = MSG{nullptr, message, wParam, lParam, 0, {0, 0}};
}
