// Runs the real WinMain for a long stretch of frames, headless, with music,
// reading each presented frame as a capture would, and watches that nothing
// drifts: once the text has come round, no frame allocates and resident
// memory stays flat, and the text writer goes through its pages in the same
// order, cycle after cycle, each cycle starting from exactly the writer state
// and WriterSurface pixels of the first.
//
//   velmora-soak [--frames N] [--escape] [--paced]
//
// --frames N   frames to run (100000); the window is closed after the Nth
// --escape     end by Escape instead, so that the Nth frame ends the fade
// --paced      present and pace the frames as the intro does (no fast mode)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../allocation_counter.h"
#include "display/display.h"
#include "music/music.h"
#include "platform/desktop/seam.h"
#include "shell/shell.h"
#include "writer/writer.h"

// The frames must allocate nothing; the player's decoder, on its own thread,
// allocates a little when the song comes round, and is only reported.
AllocationCount Counted = {0, 0};

namespace {

// Whether allocations are seen at all: a tool such as valgrind may have
// replaced the allocator, and then nothing passes through the counter.
bool AllocationsCounted() {
    StartCountingAllocations();
    void* probe = std::malloc(64);
    long seen = StopCountingAllocations().own;
    std::free(probe);
    return seen > 0;
}

constexpr int FadeFrames = 128;
constexpr int MemoryEvery = 10000;

int Frames = 100000;
bool EndByEscape = false;
int Failures = 0;

void Fail(const char* format, int a = 0, int b = 0) {
    if (++Failures > 20) return;
    std::fprintf(stderr, "FAIL: ");
    std::fprintf(stderr, format, a, b);
    std::fprintf(stderr, "\n");
}

int ThreadCount() {
    int count = 0;
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Threads: %d", &count) == 1) break;
    if (status) std::fclose(status);
    return count;
}

// Resident set in KiB, read without allocating.
long ResidentKiB() {
    char text[128] = {};
    int file = open("/proc/self/statm", O_RDONLY);
    if (file < 0) return -1;
    ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    long size = 0, resident = 0;
    if (got <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Everything the writer keeps, and the WriterSurface's pixels.
struct WriterSnapshot {
    GlyphRecord records[GlyphRecordCount];
    int32_t textCursor, lineLength, lineY, phase, holdFrames, scrollOffset;
    RECT rect;
    std::vector<uint8_t> pixels;
};

void Take(WriterSnapshot& s) {
    std::memcpy(s.records, GlyphRecords, sizeof s.records);
    s.textCursor = TextCursor;
    s.lineLength = LineLength;
    s.lineY = LineY;
    s.phase = WriterPhase;
    s.holdFrames = HoldFrames;
    s.scrollOffset = ScrollOffset;
    s.rect = WriterRect;
    SeamPixels p = SeamSurfacePixels(WriterSurface);
    s.pixels.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) std::memcpy(&s.pixels[size_t(y) * p.width], p.pixels + y * p.pitch, p.width);
}

bool Same(const WriterSnapshot& a, const WriterSnapshot& b) {
    return std::memcmp(a.records, b.records, sizeof a.records) == 0 && a.textCursor == b.textCursor &&
           a.lineLength == b.lineLength && a.lineY == b.lineY && a.phase == b.phase &&
           a.holdFrames == b.holdFrames && a.scrollOffset == b.scrollOffset &&
           std::memcmp(&a.rect, &b.rect, sizeof a.rect) == 0 && a.pixels == b.pixels;
}

// What the run saw.
WriterSnapshot FirstCycle, Current;
std::vector<int32_t> FirstOrder;  // each page's TextCursor once its first line is laid out
std::vector<int32_t> Order;
int Cycles = 0;          // text cycles begun, the first included
int CycleLength = 0;     // frames from one cycle's start to the next's
int LastCycleStart = 0;
int32_t LastPhase = -1;
bool PageBegins = true;  // the next frame is the first typing frame of a page
long ResidentFirst = 0, ResidentWarm = 0, ResidentMost = 0, ResidentLast = 0;
int WarmFrame = 0;
// The song's first return to its start: the decoder's own state grows once
// there, so the memory baseline moves past it when the run lasts that long.
int LastOrder = -1, SongRoundFrame = 0, BaselineFrame = 0;
long ResidentBaseline = 0;
uint64_t ScreenSum = 0;
std::chrono::steady_clock::time_point FirstFlipAt;
std::string MusicOutput = "none";
uint64_t MusicFrames = 0;

void EndCycle(int flip) {
    if (Order != FirstOrder) Fail("text cycle %d went through its pages in another order", Cycles);
    int length = flip - LastCycleStart;
    if (Cycles == 2) CycleLength = length;
    else if (length != CycleLength) Fail("text cycle %d lasted %d frames", Cycles - 1, length);
}

void OnFlip(int flip) {
    // Read the frame as a capture would.
    SeamPixels screen = SeamScreenPixels();
    for (int y = 0; y < screen.height; y += 8)
        ScreenSum += screen.pixels[y * screen.pitch + (flip + y) % screen.width];

    if (PageBegins && WriterPhase == Typing) {
        if (flip == 1) {
            Take(FirstCycle);
            Cycles = 1;
            LastCycleStart = 1;
        } else if (TextCursor == FirstCycle.textCursor) {
            if (Cycles == 1) FirstOrder = Order;
            ++Cycles;
            EndCycle(flip);
            Take(Current);
            if (!Same(Current, FirstCycle)) Fail("text cycle %d began from another writer state", Cycles);
            LastCycleStart = flip;
            Order.clear();
        }
        Order.push_back(TextCursor);
    }
    PageBegins = LastPhase == ScrollingOut && WriterPhase == Typing;
    LastPhase = WriterPhase;

    if (flip == 1) {
        ResidentFirst = ResidentKiB();
        FirstFlipAt = std::chrono::steady_clock::now();
    }
    // Warm once the second text cycle has begun: every path has run once.
    if (!WarmFrame && Cycles == 2) {
        WarmFrame = BaselineFrame = flip;
        ResidentWarm = ResidentBaseline = ResidentKiB();
        StartCountingAllocations();
    }
    int order = SeamPlayerOrder(MusicPlayHandle);
    if (!SongRoundFrame && order >= 0 && order < LastOrder) SongRoundFrame = flip;
    if (order >= 0) LastOrder = order;
    if (SongRoundFrame && flip == SongRoundFrame + 1000 && flip > BaselineFrame) {
        BaselineFrame = flip;
        ResidentBaseline = ResidentKiB();
    }
    if (flip % MemoryEvery == 0 || flip == Frames) {
        long resident = ResidentKiB();
        if (resident > ResidentMost) ResidentMost = resident;
        ResidentLast = resident;
    }

    if (flip == Frames) {
        MusicOutput = SeamPlayerOutput();
        MusicFrames = SeamPlayerFramesMixed();
    }
    if (EndByEscape && flip == Frames - FadeFrames) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (!EndByEscape && flip == Frames) SeamQueueMessage(WM_CLOSE, 0, 0);
    if (flip > Frames) Fail("frame %d drawn after the close", flip);
}

}  // namespace

int main(int argc, char** argv) {
    bool paced = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) Frames = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--escape") == 0) EndByEscape = true;
        else if (std::strcmp(argv[i], "--paced") == 0) paced = true;
        else {
            std::fprintf(stderr, "usage: velmora-soak [--frames N] [--escape] [--paced]\n");
            return 2;
        }
    }
    if (Frames < (EndByEscape ? FadeFrames + 1 : 1)) {
        std::fprintf(stderr, "velmora-soak: too few frames\n");
        return 2;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    const bool counted = AllocationsCounted();
    Order.reserve(256);
    SeamSetFastMode(!paced);
    SeamSetFlipHook(OnFlip);
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FirstFlipAt).count();
    if (WarmFrame) Counted = StopCountingAllocations();
    int flips = SeamFlipCount();
    SeamShutdown();
    // The player's thread, SDL's audio and any other thread are gone.
    int threads = ThreadCount();
    if (threads != 1) Fail("%d threads still run after the shutdown", threads);

    if (code != 0) Fail("WinMain returned %d", code);
    if (flips != Frames) Fail("%d frames drawn, not %d", flips, Frames);
    if (EndByEscape && (IntroMode != 2 || FadeCounter != 2 * FadeFrames)) Fail("the fade did not run to its end");
    std::printf("frames %d in %.1f s (%.0f a second), exit code %d, screen sum %llu, threads left %d\n", flips,
                seconds, flips / seconds, code, static_cast<unsigned long long>(ScreenSum), threads);
    std::printf("music on the %s output, %llu frames mixed by the last frame\n", MusicOutput.c_str(),
                static_cast<unsigned long long>(MusicFrames));
    if (MusicOutput != "device" && MusicOutput != "silent") Fail("the music did not play");
    if (MusicFrames == 0) Fail("no sound was mixed");
    std::printf("text cycles begun %d, %zu pages a cycle, %d frames a cycle\n", Cycles, FirstOrder.size(), CycleLength);
    std::printf("song came round at frame %d\n", SongRoundFrame);
    std::printf("resident KiB: first frame %ld, text round (frame %d) %ld, baseline (frame %d) %ld, most %ld, last %ld\n",
                ResidentFirst, WarmFrame, ResidentWarm, BaselineFrame, ResidentBaseline, ResidentMost, ResidentLast);
    if (!counted)
        std::printf("allocations not counted: the allocator is not ours here\n");
    else if (!WarmFrame)
        std::printf("allocations not counted: the text did not come round\n");
    else
        std::printf("allocations from frame %d to the close: %ld by the frames, %ld by other threads\n", WarmFrame + 1,
                    Counted.own, Counted.others);
    // Past the first text cycle nothing is allocated any more.
    if (counted && WarmFrame && Counted.own > 0) Fail("%d allocations in frames that should make none", int(Counted.own));
    // AddressSanitizer's quarantine holds on to freed blocks for a while, so
    // resident memory says nothing there.
#if VELMORA_COUNT_ALLOCATIONS
    if (WarmFrame && ResidentLast > ResidentBaseline)
        Fail("resident memory grew by %d KiB", int(ResidentLast - ResidentBaseline));
#endif
    if (Frames > 2 * 60000 && Cycles < 2) Fail("the text never came round again");
    return Failures ? 1 : 0;
}
