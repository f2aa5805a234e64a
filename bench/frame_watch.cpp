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

// The area's pixels as the server has them now.
bool Grab(Display* display, Window root, int x, int y, int w, int h, std::vector<char>& out) {
    XImage* image = XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return false;
    size_t bytes = size_t(image->bytes_per_line) * unsigned(h);
    out.assign(image->data, image->data + bytes);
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
    // Where the picture lies: the largest whole scale, centred.
    int scale = std::max(1, std::min(screenW / 640, screenH / 480));
    int w = std::min(screenW, 640 * scale), h = std::min(screenH, 480 * scale);
    int x = (screenW - w) / 2, y = (screenH - h) / 2;

    std::vector<char> seen, now;
    double first = 0;
    while (Now() < until) {
        if (!Grab(display, root, x, y, w, h, seen)) return 1;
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
    Grab(display, root, x, y, w, h, seen);
    int frames = 0;
    double last = Now(), begin = last, longest = 0;
    std::vector<double> gaps;
    while (Now() < until) {
        Pause(0.001);
        if (!Grab(display, root, x, y, w, h, now)) return 1;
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
