// The desktop's window and events on SDL2: one borderless, always-on-top
// window made full screen on the desktop's mode, its events handed to the
// core's queue with Win32 virtual-key codes, Alt+Enter, the pointer, message
// boxes, debugger output, pauses and the screen metrics.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/desktop.h"
#include "platform/desktop/seam.h"
#include "platform/win32.h"

namespace platform::desktop {
namespace {

SDL_Window* Window = nullptr;
// The window is made full screen only once it is shown, at the next pause or
// event pump: after asking X11 for full screen, SDL waits up to 100 ms for a
// window manager to move and resize the window (without one, or when the
// window already covers the screen, the whole 100 ms). Until then the window
// covers the screen without borders, and counts as full screen.
bool FullScreenPending = false;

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

// Room for a window manager's frame around the window: title bar and edges.
constexpr int FrameRoomWidth = 16;
constexpr int FrameRoomHeight = 64;

// Alt+Enter switches between full screen and a window; the program's window
// procedure never sees it. The window is the largest whole scale of the
// picture that fits the screen with room for its frame, centred; full screen
// is asked of the window manager, and the window is first made to cover the
// screen itself, for when there is none to answer.
void ToggleFullScreen() {
    int display = std::max(0, SDL_GetWindowDisplayIndex(Window));
    SDL_Rect screen, usable;
    if (SDL_GetDisplayBounds(display, &screen) != 0) return;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = screen;
    if (backend::FullScreen()) {
        FullScreenPending = false;
        int scale = std::max(1, std::min((usable.w - FrameRoomWidth) / DisplayWidth,
                                         (usable.h - FrameRoomHeight) / DisplayHeight));
        int w = scale * DisplayWidth, h = scale * DisplayHeight;
        SDL_SetWindowFullscreen(Window, 0);
        SDL_SetWindowBordered(Window, SDL_TRUE);
        SDL_SetWindowResizable(Window, SDL_TRUE);
        SDL_SetWindowAlwaysOnTop(Window, SDL_FALSE);
        SDL_SetWindowSize(Window, w, h);
        SDL_SetWindowPosition(Window, usable.x + (usable.w - w) / 2, usable.y + (usable.h - h) / 2);
    } else {
        SDL_SetWindowBordered(Window, SDL_FALSE);
        SDL_SetWindowAlwaysOnTop(Window, SDL_TRUE);
        SDL_SetWindowPosition(Window, screen.x, screen.y);
        SDL_SetWindowSize(Window, screen.w, screen.h);
        SDL_SetWindowFullscreen(Window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
}

void TranslateEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            // A lost compositor ends the process as a lost X server does
            // (Xlib exits with 1); the module file goes with the exit.
            if (WaylandConnectionLost(Window)) {
                std::fputs("Velmora: the connection to the Wayland compositor was lost\n", stderr);
                std::exit(1);
            }
            CloseEvent();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) CloseEvent();
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ActivateEvent(false);
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ActivateEvent(true);
            break;
        case SDL_KEYDOWN: {
            bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            if (alt && e.key.keysym.sym == SDLK_RETURN) {
                if (!e.key.repeat) ToggleFullScreen();
                break;
            }
            KeyEvent(VirtualKey(e.key.keysym.sym), true, alt, e.key.repeat != 0);
            break;
        }
        case SDL_KEYUP:
            KeyEvent(VirtualKey(e.key.keysym.sym), false, (e.key.keysym.mod & KMOD_ALT) != 0, false);
            break;
        case SDL_MOUSEMOTION:
            PointerEvent();
            break;
        case SDL_SYSWMEVENT:
            if (WatchedWindowDestroyed(e)) CloseEvent();
            break;
        case SDL_AUDIODEVICEREMOVED:
            if (!e.adevice.iscapture) AudioDeviceRemoved(e.adevice.which);
            break;
        default:
            break;
    }
}

void MakePendingFullScreen() {
    if (!FullScreenPending || !Window || !(SDL_GetWindowFlags(Window) & SDL_WINDOW_SHOWN)) return;
    FullScreenPending = false;
    SDL_SetWindowFullscreen(Window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// The video drivers that show a picture on a screen, each with what is
// missing when it cannot start. Left to itself, SDL would go on to drivers
// that show nothing (offscreen, dummy), and the intro would run unseen; those
// serve only when the user names a driver in SDL_VIDEODRIVER. Only those
// this SDL was built with are tried (Windows has its own alone).
struct ScreenDriver {
    const char* name;
    const char* missing;
};
const ScreenDriver ScreenDrivers[] = {{"x11", "no X server"},
                                      {"wayland", "no Wayland compositor"},
                                      {"kmsdrm", "no KMS/DRM device"},
                                      {"windows", "no Windows desktop"}};

bool BuiltWith(const char* driver) {
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        if (std::strcmp(SDL_GetVideoDriver(i), driver) == 0) return true;
    return false;
}
constexpr const char* NoSeat = "the Wayland compositor offers no input seat";

// Why no video driver started, once none did ("no display: ..."): the answer
// stays the same for the rest of the run.
char VideoFailure[256] = "";

bool Set(const char* name) {
    const char* value = SDL_getenv(name);
    return value && *value;
}

// Appends what `driver` lacks to VideoFailure.
// An X connection takes a few descriptors (its socket, the authority file,
// SDL's own); with fewer left, that is what failed, not the server.
constexpr int DescriptorsForX = 8;

// Appends why X11 did not start when it was for want of descriptors.
bool NoteDescriptorShortage(const char* driver, const char* separator) {
    int free = std::strcmp(driver, "x11") == 0 && Set("DISPLAY") ? FreeDescriptors() : -1;
    if (free < 0 || free >= DescriptorsForX) return false;
    size_t used = std::strlen(VideoFailure);
    std::snprintf(VideoFailure + used, sizeof VideoFailure - used,
                  "%scould not connect to the X server at %s: too few file descriptors (%d more may be open)",
                  separator, SDL_getenv("DISPLAY"), free);
    return true;
}

void NoteMissing(const ScreenDriver& driver) {
    size_t used = std::strlen(VideoFailure);
    const char* separator = used > 0 ? ", " : "no display: ";
    if (NoteDescriptorShortage(driver.name, separator)) return;
    if (std::strcmp(driver.name, "x11") == 0 && Set("DISPLAY"))
        std::snprintf(VideoFailure + used, sizeof VideoFailure - used, "%s%s at %s", separator, driver.missing,
                      SDL_getenv("DISPLAY"));
    else if (std::strcmp(driver.name, "x11") == 0)
        std::snprintf(VideoFailure + used, sizeof VideoFailure - used, "%s%s (DISPLAY is not set)", separator,
                      driver.missing);
    else
        std::snprintf(VideoFailure + used, sizeof VideoFailure - used, "%s%s", separator, driver.missing);
}

// SDL 2.26's Wayland driver dies inside its start-up where the compositor
// offers no input seat (a kiosk, a headless compositor): such a compositor is
// passed over, as one that is not there. Where the library cannot be loaded
// or the compositor cannot be asked, SDL decides.
const char* WaylandUnusable() {
    WaylandOffer offer;
    if (!ProbeWayland(&offer)) return nullptr;
    if (!offer.compositor) return ScreenDrivers[1].missing;
    return offer.seat ? nullptr : NoSeat;
}

bool StartScreenDriver() {
    for (const ScreenDriver& driver : ScreenDrivers) {
        if (!BuiltWith(driver.name)) continue;
        // Without either variable Wayland has no socket to look for.
        bool wayland = std::strcmp(driver.name, "wayland") == 0;
        bool started = false;
        const char* unusable = nullptr;
        if (!wayland || Set("WAYLAND_DISPLAY") || Set("XDG_RUNTIME_DIR")) {
            if (wayland) unusable = WaylandUnusable();
            // Over SDL_VIDEODRIVER too: SDL reads it even when set empty, and
            // an empty name sends SDL through its whole list, unseen drivers
            // included.
            SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.name, SDL_HINT_OVERRIDE);
            started = !unusable && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        }
        if (started) return true;
        NoteMissing(unusable ? ScreenDriver{driver.name, unusable} : driver);
    }
    return false;
}

bool StartVideo() {
    if (!Set("SDL_VIDEODRIVER")) return StartScreenDriver();
    const char* unusable = std::strcmp(SDL_getenv("SDL_VIDEODRIVER"), "wayland") == 0 ? WaylandUnusable() : nullptr;
    if (unusable) {
        std::snprintf(VideoFailure, sizeof VideoFailure, "no display: %s", unusable);
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    if (!NoteDescriptorShortage(SDL_getenv("SDL_VIDEODRIVER"), "no display: "))
        std::snprintf(VideoFailure, sizeof VideoFailure, "no display: %s", SDL_GetError());
    return false;
}

// From the first word to a display server until SDL lets go of it, a close
// signal must end us even if the server never answers.
bool InitVideo() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    if (VideoFailure[0] != '\0') return false;
    const char* named = SDL_getenv("SDL_VIDEODRIVER");
    DisplayInUse(!Set("SDL_VIDEODRIVER") || (std::strcmp(named, "dummy") != 0 && std::strcmp(named, "offscreen") != 0));
    bool started = StartVideo();
    if (!started) DisplayInUse(false);
    return started;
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

SDL_Window* MainSdlWindow() { return Window; }

}  // namespace platform::desktop

namespace platform::backend {

using namespace platform::desktop;

bool OpenWindow(const char* title, int x, int y, int width, int height, const IconPicture* icon) {
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    if (!InitVideo()) return false;
    Window = SDL_CreateWindow(title, x, y, width, height,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!Window) return false;
    if (icon) {
        // SDL keeps its own copy of the icon.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon->pixels), icon->width,
                                                            icon->height, 32, icon->width * 4,
                                                            SDL_PIXELFORMAT_ARGB8888);
        if (s) SDL_SetWindowIcon(Window, s);
        SDL_FreeSurface(s);
    }
    WatchX11Window(Window);
    FullScreenPending = true;
    return true;
}

const char* LastError() { return VideoFailure[0] != '\0' ? VideoFailure : SDL_GetError(); }

void ShowWindow() {
    SDL_ShowWindow(Window);
    SDL_RaiseWindow(Window);
}

void CloseWindow() {
    PrepareX11WindowEnd();
    SDL_DestroyWindow(Window);
    FinishX11WindowEnd();
    Window = nullptr;
    FullScreenPending = false;
}

bool FullScreen() {
    return Window && (FullScreenPending || (SDL_GetWindowFlags(Window) & SDL_WINDOW_FULLSCREEN) != 0);
}

bool ScreenSize(int* width, int* height) {
    SDL_DisplayMode mode;
    if (!InitVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
    *width = mode.w;
    *height = mode.h;
    return true;
}

void PollEvents() {
    MakePendingFullScreen();
    SDL_Event e;
    while (SDL_PollEvent(&e)) TranslateEvent(e);
}

// Wakes for signals too: SDL's wait returns within its own short steps.
void WaitForEvents(int milliseconds) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_WaitEventTimeout(nullptr, milliseconds)) SDL_Delay(5);
}

void Delay(int milliseconds) {
    MakePendingFullScreen();
    SDL_Delay(Uint32(milliseconds));
}

uint64_t Milliseconds() { return SDL_GetTicks64(); }

void ShowPointer(bool shown) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

// A close signal while the box is up closes it, as OK would.
bool ShowMessageBox(bool overWindow, const char* caption, const char* text) {
    BoxText box = {caption, text, overWindow ? Window : nullptr};
    return ShowUntilClosed(ShowBox, &box);
}

void DebugOutput(const char* text) { SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "%s", text); }

void Shutdown() {
    SDL_Quit();
    DisplayInUse(false);
}

}  // namespace platform::backend

void SeamResizeWindow(int width, int height) {
    using namespace platform::desktop;
    if (!Window) return;
    if (platform::backend::FullScreen()) ToggleFullScreen();
    SDL_SetWindowSize(Window, width, height);
}
