// Our window's end under X11 when the desktop destroys it behind our back (a
// tool or a window manager that destroys rather than asks): it is taken as a
// close request, the X errors that the calls still made on the dead window
// raise do not end the process (Xlib's default handler would), and SDL's own
// tear-down of the window does not wait for an unmap that can never come.
// And whether the X server renders directly, asked before making a renderer.
#include <initializer_list>

#include "platform/desktop/desktop.h"

// Only under X11: elsewhere SDL's window-system header brings the system's own
// Win32 declarations, which our layer's must not meet.
#if defined(SDL_VIDEO_DRIVER_X11)
#include <SDL_syswm.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

namespace platform::desktop {
namespace {

SDL_Window* Watched = nullptr;
Window DestroyedWindow = 0;
Display* DeadWindowDisplay = nullptr;
int (*PutBackEvent)(Display*, XEvent*) = nullptr;
int (*SyncDisplay)(Display*, Bool) = nullptr;

int DropXError(Display*, XErrorEvent* error) {
    SDL_LogDebug(SDL_LOG_CATEGORY_VIDEO, "X error %d (request %d) on 0x%lx dropped", error->error_code,
                 error->request_code, error->resourceid);
    return 0;
}

bool X11Info(SDL_SysWMinfo& info) {
    SDL_VERSION(&info.version);
    return Watched && SDL_GetWindowWMInfo(Watched, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

void WatchX11Window(SDL_Window* window) {
    Watched = window;
    SDL_SysWMinfo info;
    // SDL loaded libX11 itself; the calls come from the loaded library.
    void* x11 = X11Info(info) ? dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    auto setHandler = x11 ? reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(x11, "XSetErrorHandler")) : nullptr;
    PutBackEvent = x11 ? reinterpret_cast<int (*)(Display*, XEvent*)>(dlsym(x11, "XPutBackEvent")) : nullptr;
    SyncDisplay = x11 ? reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync")) : nullptr;
    if (x11) dlclose(x11);
    if (!setHandler || !PutBackEvent || !SyncDisplay) {
        Watched = nullptr;
        return;
    }
    setHandler(DropXError);
    DestroyedWindow = 0;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool WatchedWindowDestroyed(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify) return false;
    // SDL replaces the X window when a renderer needs another kind: only the
    // one behind our window now counts.
    SDL_SysWMinfo info;
    if (!X11Info(info) || x.xdestroywindow.window != info.info.x11.window) return false;
    DestroyedWindow = x.xdestroywindow.window;
    return true;
}

void PrepareX11WindowEnd() {
    SDL_SysWMinfo info;
    if (DestroyedWindow && X11Info(info)) {
        // SDL hides a window before destroying it and waits for its unmap.
        XEvent unmap = {};
        unmap.xunmap.type = UnmapNotify;
        unmap.xunmap.display = info.info.x11.display;
        unmap.xunmap.event = DestroyedWindow;
        unmap.xunmap.window = DestroyedWindow;
        PutBackEvent(info.info.x11.display, &unmap);
        DeadWindowDisplay = info.info.x11.display;
    }
    Watched = nullptr;
    DestroyedWindow = 0;
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
}

// An X server without direct rendering (Xvfb, a remote display) leaves OpenGL
// to a software rasteriser. Asking the server is cheap; making a GL context to
// find out would cost hundreds of milliseconds and tens of megabytes.
bool ServerWithoutDirectRendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    void* library = SDL_LoadObject("libX11.so.6");
    using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
    auto query = reinterpret_cast<QueryExtension>(library ? SDL_LoadFunction(library, "XQueryExtension") : nullptr);
    bool direct = query == nullptr;  // when in doubt, the renderer decides
    int opcode, event, error;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"})
        if (query && query(info.info.x11.display, extension, &opcode, &event, &error)) direct = true;
    if (library) SDL_UnloadObject(library);
    return !direct;
}

void FinishX11WindowEnd() {
    // The errors of SDL's last calls on the dead window come back while our
    // handler still takes them, not at SDL_Quit after it is gone.
    if (DeadWindowDisplay) SyncDisplay(DeadWindowDisplay, False);
    DeadWindowDisplay = nullptr;
}

// The descriptors in use are those listed in /proc/self/fd.
int FreeDescriptors() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    DIR* open = opendir("/proc/self/fd");
    if (!open) return errno == EMFILE ? 0 : -1;
    long used = -1;  // the listing's own descriptor is free again once it is closed
    while (dirent* entry = readdir(open))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && std::strtol(entry->d_name, nullptr, 10) <
                                                                      long(limit.rlim_cur))
            ++used;
    closedir(open);
    return int(long(limit.rlim_cur) - used);
}

}  // namespace platform::desktop

#else

namespace platform::desktop {

int FreeDescriptors() { return -1; }

void WatchX11Window(SDL_Window*) {}
bool WatchedWindowDestroyed(const SDL_Event&) { return false; }
void PrepareX11WindowEnd() {}
void FinishX11WindowEnd() {}
bool ServerWithoutDirectRendering(SDL_Window*) { return false; }

}  // namespace platform::desktop

#endif
