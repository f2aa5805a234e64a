// Watches the X screen from outside the intro: when its first frame appears,
// and how many distinct frames it shows in a time window.
//
//   velmora_frame_watch START FROM UNTIL
//
// START is the intro's launch time in seconds since the epoch (bash's
// $EPOCHREALTIME taken just before starting it). The screen must be black
// until the first frame (Xvfb -br). Prints the milliseconds from START to the
// first picture on screen, then counts changes of the picture between FROM and
// UNTIL seconds after START: every frame of the intro differs from the one
// before (the stars move, the fire burns), so each change is one frame.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Pause(double seconds) {
    timespec t{0, long(seconds * 1e9)};
    nanosleep(&t, nullptr);
}

// The area's pixels as the server has them now, through shared memory when
// the server offers it (a copy on the server's side, no transfer).
struct Grabber {
    Display* display;
    Window root;
    int x, y, w, h;
    XImage* shared = nullptr;
    XShmSegmentInfo segment{};
};

void OpenShared(Grabber& g) {
    if (!XShmQueryExtension(g.display)) return;
    int screen = DefaultScreen(g.display);
    g.shared = XShmCreateImage(g.display, DefaultVisual(g.display, screen), unsigned(DefaultDepth(g.display, screen)),
                               ZPixmap, nullptr, &g.segment, unsigned(g.w), unsigned(g.h));
    if (!g.shared) return;
    g.segment.shmid = shmget(IPC_PRIVATE, size_t(g.shared->bytes_per_line) * unsigned(g.h), IPC_CREAT | 0600);
    g.segment.shmaddr = g.shared->data = static_cast<char*>(shmat(g.segment.shmid, nullptr, 0));
    g.segment.readOnly = False;
    XShmAttach(g.display, &g.segment);
    XSync(g.display, False);
    shmctl(g.segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
}

bool Grab(Grabber& g, std::vector<char>& out) {
    if (g.shared) {
        if (!XShmGetImage(g.display, g.root, g.shared, g.x, g.y, AllPlanes)) return false;
        out.assign(g.shared->data, g.shared->data + size_t(g.shared->bytes_per_line) * unsigned(g.h));
        return true;
    }
    XImage* image = XGetImage(g.display, g.root, g.x, g.y, unsigned(g.w), unsigned(g.h), AllPlanes, ZPixmap);
    if (!image) return false;
    out.assign(image->data, image->data + size_t(image->bytes_per_line) * unsigned(g.h));
    XDestroyImage(image);
    return true;
}

bool AnyLit(const std::vector<char>& pixels) {
    return std::any_of(pixels.begin(), pixels.end(), [](char c) { return c != 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s START FROM UNTIL\n", argv[0]);
        return 2;
    }
    double start = std::atof(argv[1]), from = start + std::atof(argv[2]), until = start + std::atof(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    int screenW = DisplayWidth(display, DefaultScreen(display));
    int screenH = DisplayHeight(display, DefaultScreen(display));
    // The whole screen: the picture lies somewhere on it, black around.
    Grabber grabber{display, root, 0, 0, screenW, screenH};
    OpenShared(grabber);

    std::vector<char> seen, now;
    double first = 0;
    while (Now() < until) {
        if (!Grab(grabber, seen)) return 1;
        if (AnyLit(seen)) {
            first = Now();
            break;
        }
        Pause(0.001);
    }
    if (first == 0) {
        std::printf("first_frame_ms none\n");
        return 1;
    }
    std::printf("first_frame_ms %.1f\n", (first - start) * 1000.0);
    std::fflush(stdout);

    while (Now() < from) Pause(0.001);
    Grab(grabber, seen);
    int frames = 0;
    double last = Now(), begin = last, longest = 0;
    std::vector<double> gaps;
    while (Now() < until) {
        Pause(0.002);
        if (!Grab(grabber, now)) return 1;
        if (now == seen) continue;
        double t = Now();
        if (frames > 0) gaps.push_back(t - last);
        longest = std::max(longest, t - last);
        last = t;
        ++frames;
        seen.swap(now);
    }
    double span = Now() - begin;
    std::sort(gaps.begin(), gaps.end());
    double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    int late = int(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 1.5 / 60; }));
    std::printf("frames %d in %.2f s: %.2f fps, median gap %.2f ms, longest %.2f ms, gaps over 25 ms %d\n", frames,
                span, frames / span, median * 1000, longest * 1000, late);
    XCloseDisplay(display);
    return 0;
}
