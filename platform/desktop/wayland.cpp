// The Wayland extras, with libwayland-client loaded at run time (SDL loads
// it too): what a compositor offers, asked before SDL's video start-up (SDL
// 2.26 dies inside it where no input seat is offered); a window surface of
// our own in shared memory, since SDL's on Wayland is an OpenGL texture,
// drawn on the CPU by a software rasteriser where no GPU serves; and whether
// the connection failed, which SDL reports only as a quit. Where SDL has no
// Wayland driver (Windows), each answers that there is no Wayland.
#include "platform/desktop/desktop.h"

#if defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <dlfcn.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// The protocol's inline requests call libwayland-client through these
// pointers, loaded at run time; nothing of it is linked.
#define wl_proxy_marshal_flags (*WlMarshalFlags)
#define wl_proxy_add_listener (*WlAddListener)
#define wl_proxy_destroy (*WlDestroyProxy)
#define wl_proxy_get_version (*WlProxyVersion)
#define wl_registry_interface (*WlRegistryInterface)
#define wl_shm_pool_interface (*WlShmPoolInterface)
#define wl_buffer_interface (*WlBufferInterface)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"  // the declarations the pointers stand in
#include <wayland-client.h>
#pragma GCC diagnostic pop

#include <SDL_syswm.h>

extern "C" {
const wl_interface* WlRegistryInterface = nullptr;
const wl_interface* WlShmPoolInterface = nullptr;
const wl_interface* WlBufferInterface = nullptr;
}

namespace platform::desktop {
namespace {

wl_display* (*WlConnect)(const char*) = nullptr;
void (*WlDisconnect)(wl_display*) = nullptr;
wl_event_queue* (*WlCreateQueue)(wl_display*) = nullptr;
void (*WlDestroyQueue)(wl_event_queue*) = nullptr;
int (*WlRoundtripQueue)(wl_display*, wl_event_queue*) = nullptr;
int (*WlDispatchQueuePending)(wl_display*, wl_event_queue*) = nullptr;
int (*WlPrepareReadQueue)(wl_display*, wl_event_queue*) = nullptr;
int (*WlReadEvents)(wl_display*) = nullptr;
void (*WlCancelRead)(wl_display*) = nullptr;
int (*WlFlush)(wl_display*) = nullptr;
int (*WlDisplayFd)(wl_display*) = nullptr;
int (*WlDisplayError)(wl_display*) = nullptr;
void* (*WlCreateWrapper)(void*) = nullptr;
void (*WlDestroyWrapper)(void*) = nullptr;
void (*WlSetQueue)(wl_proxy*, wl_event_queue*) = nullptr;
const wl_interface* WlShmInterface = nullptr;

template <typename Pointer>
bool Load(void* library, const char* name, Pointer& pointer) {
    pointer = reinterpret_cast<Pointer>(dlsym(library, name));
    return pointer != nullptr;
}

bool LoadWayland() {
    static void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    static bool loaded = library && Load(library, "wl_display_connect", WlConnect) &&
                         Load(library, "wl_display_disconnect", WlDisconnect) &&
                         Load(library, "wl_display_create_queue", WlCreateQueue) &&
                         Load(library, "wl_event_queue_destroy", WlDestroyQueue) &&
                         Load(library, "wl_display_roundtrip_queue", WlRoundtripQueue) &&
                         Load(library, "wl_display_dispatch_queue_pending", WlDispatchQueuePending) &&
                         Load(library, "wl_display_prepare_read_queue", WlPrepareReadQueue) &&
                         Load(library, "wl_display_read_events", WlReadEvents) &&
                         Load(library, "wl_display_cancel_read", WlCancelRead) &&
                         Load(library, "wl_display_flush", WlFlush) &&
                         Load(library, "wl_display_get_fd", WlDisplayFd) &&
                         Load(library, "wl_display_get_error", WlDisplayError) &&
                         Load(library, "wl_proxy_create_wrapper", WlCreateWrapper) &&
                         Load(library, "wl_proxy_wrapper_destroy", WlDestroyWrapper) &&
                         Load(library, "wl_proxy_set_queue", WlSetQueue) &&
                         Load(library, "wl_proxy_marshal_flags", WlMarshalFlags) &&
                         Load(library, "wl_proxy_add_listener", WlAddListener) &&
                         Load(library, "wl_proxy_destroy", WlDestroyProxy) &&
                         Load(library, "wl_proxy_get_version", WlProxyVersion) &&
                         Load(library, "wl_registry_interface", WlRegistryInterface) &&
                         Load(library, "wl_shm_pool_interface", WlShmPoolInterface) &&
                         Load(library, "wl_buffer_interface", WlBufferInterface) &&
                         Load(library, "wl_shm_interface", WlShmInterface);
    return loaded;
}

// The globals of one registry listing that matter here.
struct Globals {
    bool seat = false;
    bool gpuBuffers = false;  // dma-buf or wl_drm: Mesa's EGL can render on a GPU
    uint32_t shmName = 0;
};

void NoteGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
    Globals& globals = *static_cast<Globals*>(data);
    if (std::strcmp(interface, "wl_seat") == 0) globals.seat = true;
    if (std::strcmp(interface, "zwp_linux_dmabuf_v1") == 0 || std::strcmp(interface, "wl_drm") == 0)
        globals.gpuBuffers = true;
    if (std::strcmp(interface, "wl_shm") == 0) globals.shmName = name;
}
void ForgetGlobal(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {NoteGlobal, ForgetGlobal};

// Lists the globals on a queue of our own, so that the events of SDL's
// connection stay on SDL's. The registry is kept in *kept when asked for.
bool ListGlobals(wl_display* display, wl_event_queue* queue, Globals& globals, wl_registry** kept) {
    auto* wrapper = static_cast<wl_display*>(WlCreateWrapper(display));
    if (!wrapper) return false;
    WlSetQueue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    WlDestroyWrapper(wrapper);
    if (!registry) return false;
    wl_registry_add_listener(registry, &RegistryListener, &globals);
    bool answered = WlRoundtripQueue(display, queue) >= 0;
    if (kept && answered) *kept = registry;
    else wl_registry_destroy(registry);
    return answered;
}

// Our window surface: two buffers in one shared-memory pool, the picture
// drawn into the one the compositor does not hold.
struct Buffer {
    wl_buffer* buffer = nullptr;
    SDL_Surface* pixels = nullptr;  // over the buffer's memory
    bool held = false;              // attached, not yet released by the compositor
};

struct ShmWindow {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    wl_shm_pool* pool = nullptr;
    void* memory = nullptr;
    size_t bytes = 0;
    int width = 0, height = 0;
    Buffer buffers[2];
    int back = 0;  // the buffer drawn next
};
ShmWindow Shm;

void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->held = false; }
const wl_buffer_listener BufferListener = {Released};

void FreeBuffers() {
    for (Buffer& b : Shm.buffers) {
        if (b.pixels) SDL_FreeSurface(b.pixels);
        if (b.buffer) wl_buffer_destroy(b.buffer);
        b = Buffer{};
    }
    if (Shm.pool) wl_shm_pool_destroy(Shm.pool);
    if (Shm.memory) munmap(Shm.memory, Shm.bytes);
    Shm.pool = nullptr;
    Shm.memory = nullptr;
    Shm.bytes = 0;
    Shm.width = Shm.height = 0;
}

// Two black buffers at the window's size, in a memory file shared with the compositor.
bool MakeBuffers(int width, int height) {
    FreeBuffers();
    int pitch = width * 4;
    size_t one = size_t(pitch) * height;
    int fd = memfd_create("velmora-window", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool sized = ftruncate(fd, off_t(2 * one)) == 0;
    void* memory = sized ? mmap(nullptr, 2 * one, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (memory != MAP_FAILED) {
        Shm.memory = memory;
        Shm.bytes = 2 * one;
        Shm.pool = wl_shm_create_pool(Shm.shm, fd, int32_t(2 * one));
    }
    close(fd);  // the pool keeps its own
    if (!Shm.pool) return false;
    for (int i = 0; i < 2; ++i) {
        Buffer& b = Shm.buffers[i];
        uint8_t* at = static_cast<uint8_t*>(memory) + i * one;
        b.buffer = wl_shm_pool_create_buffer(Shm.pool, int32_t(i * one), width, height, pitch, WL_SHM_FORMAT_XRGB8888);
        b.pixels = SDL_CreateRGBSurfaceWithFormatFrom(at, width, height, 32, pitch, SDL_PIXELFORMAT_RGB888);
        if (!b.buffer || !b.pixels) return false;
        wl_buffer_add_listener(b.buffer, &BufferListener, &b);
    }
    Shm.width = width;
    Shm.height = height;
    Shm.back = 0;
    return true;
}

// Waits up to `milliseconds` for the compositor to release `b`.
void WaitForRelease(const Buffer& b, int milliseconds) {
    uint64_t deadline = SDL_GetTicks64() + uint64_t(milliseconds);
    while (b.held && WlDispatchQueuePending(Shm.display, Shm.queue) >= 0 && b.held) {
        while (WlPrepareReadQueue(Shm.display, Shm.queue) != 0) WlDispatchQueuePending(Shm.display, Shm.queue);
        WlFlush(Shm.display);
        uint64_t now = SDL_GetTicks64();
        pollfd readable = {WlDisplayFd(Shm.display), POLLIN, 0};
        if (now >= deadline || poll(&readable, 1, int(deadline - now)) <= 0) {
            WlCancelRead(Shm.display);
            return;
        }
        if (WlReadEvents(Shm.display) < 0) return;
    }
}

}  // namespace

bool ProbeWayland(WaylandOffer* offer) {
    if (!LoadWayland()) return false;
    *offer = WaylandOffer{};
    wl_display* display = WlConnect(nullptr);
    if (!display) return true;
    offer->compositor = true;
    Globals globals;
    wl_event_queue* queue = WlCreateQueue(display);
    if (queue && ListGlobals(display, queue, globals, nullptr)) offer->seat = globals.seat;
    else offer->seat = true;  // unsure: SDL decides
    if (queue) WlDestroyQueue(queue);
    WlDisconnect(display);
    return true;
}

bool CompositorWithoutGpuBuffers(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND || !LoadWayland()) return false;
    wl_display* display = info.info.wl.display;
    wl_event_queue* queue = WlCreateQueue(display);
    if (!queue) return false;
    Globals globals;
    bool listed = ListGlobals(display, queue, globals, nullptr);
    WlDestroyQueue(queue);
    return listed && !globals.gpuBuffers;
}

bool WaylandConnectionLost(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND || !LoadWayland())
        return false;
    return WlDisplayError(info.info.wl.display) != 0;
}

bool OpenShmWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND || !LoadWayland()) return false;
    Shm.display = info.info.wl.display;
    Shm.surface = info.info.wl.surface;
    Shm.queue = WlCreateQueue(Shm.display);
    Globals globals;
    if (Shm.queue && ListGlobals(Shm.display, Shm.queue, globals, &Shm.registry) && globals.shmName)
        Shm.shm = static_cast<wl_shm*>(wl_registry_bind(Shm.registry, globals.shmName, WlShmInterface, 1));
    if (Shm.shm) return true;
    CloseShmWindow();
    return false;
}

bool ShmWindowOpen() { return Shm.shm != nullptr; }

SDL_Surface* ShmWindowPixels(SDL_Window* window, int* which) {
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    if ((w != Shm.width || h != Shm.height) && !MakeBuffers(w, h)) {
        FreeBuffers();
        return nullptr;
    }
    Buffer& back = Shm.buffers[Shm.back];
    // The compositor lets a buffer go once it has the next; waiting longer
    // than a few frames would stall the intro, and drawing into a held
    // buffer at worst shows one torn picture.
    WaitForRelease(back, 50);
    *which = Shm.back;
    return back.pixels;
}

void SendShmWindow(const SDL_Rect* changed) {
    Buffer& back = Shm.buffers[Shm.back];
    if (!back.buffer) return;
    SDL_Rect whole = {0, 0, Shm.width, Shm.height};
    const SDL_Rect& r = changed ? *changed : whole;
    wl_surface_attach(Shm.surface, back.buffer, 0, 0);
    if (wl_surface_get_version(Shm.surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(Shm.surface, r.x, r.y, r.w, r.h);
    else
        wl_surface_damage(Shm.surface, 0, 0, Shm.width, Shm.height);
    wl_surface_commit(Shm.surface);
    WlFlush(Shm.display);
    back.held = true;
    Shm.back = 1 - Shm.back;
}

void CloseShmWindow() {
    FreeBuffers();
    if (Shm.shm) wl_shm_destroy(Shm.shm);
    if (Shm.registry) wl_registry_destroy(Shm.registry);
    if (Shm.queue) WlDestroyQueue(Shm.queue);
    Shm = ShmWindow{};
}

}  // namespace platform::desktop

#else

namespace platform::desktop {

bool ProbeWayland(WaylandOffer*) { return false; }
bool CompositorWithoutGpuBuffers(SDL_Window*) { return false; }
bool WaylandConnectionLost(SDL_Window*) { return false; }
bool OpenShmWindow(SDL_Window*) { return false; }
bool ShmWindowOpen() { return false; }
SDL_Surface* ShmWindowPixels(SDL_Window*, int*) { return nullptr; }
void SendShmWindow(const SDL_Rect*) {}
void CloseShmWindow() {}

}  // namespace platform::desktop

#endif
