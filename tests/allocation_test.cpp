// No frame allocates: every heap allocation of the frame thread is counted
// across a thousand running frames and the whole exit fade, driven through
// the real message loop and RenderFrame, on the thread that draws them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "allocation_counter.h"
#include "platform/seam.h"
#include "shell/shell.h"

namespace {

void StartCounting() { StartCountingAllocations(); }
long StopCounting() { return StopCountingAllocations().own; }

// A copy made inside the C library: glibc's strdup; on Windows the mingw
// runtime's asprintf, linked into the program (msvcrt's own _strdup
// allocates inside the DLL, where no replacement reaches).
char* CopyInsideTheCLibrary(const char* text) {
#ifdef _WIN32
    char* copy = nullptr;
    return __mingw_asprintf(&copy, "%s", text) < 0 ? nullptr : copy;
#else
    return strdup(text);
#endif
}

}  // namespace

namespace {

struct CountedRun {
    long runningFrames = 0;
    long running = -1;
    long leavingFrames = 0;
    long leaving = -1;
};
CountedRun Counted;

constexpr int CountedFrames = 1000;

// Frames 2 to 1001 are counted while running (the first ends start-up), then
// Escape and every frame of the fade up to the one that asks to close.
void CountFrames(int flip) {
    if (flip == 1) {
        StartCounting();
    } else if (flip == 1 + CountedFrames) {
        Counted.running = StopCounting();
        Counted.runningFrames = CountedFrames;
        SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
        StartCounting();
    } else if (flip > 1 + CountedFrames && Counted.leaving < 0) {
        ++Counted.leavingFrames;
        if (FadeCounter >= 256) Counted.leaving = StopCounting();
    }
    // A fade that never ends is closed here, so that the test fails on its checks.
    if (flip == 1 + CountedFrames + 1000) SeamQueueMessage(WM_CLOSE, 0, 0);
}

class AllocationTest : public testing::Test {
protected:
    void SetUp() override {
        if (!VELMORA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
};

// The hook sees what it has to: C++ allocations, C allocations, and those made
// inside a library on the program's behalf; and nothing once counting stops.
// The blocks pass through volatile pointers, so that the optimiser cannot
// drop an allocation paired with its release.
TEST_F(AllocationTest, TheCounterSeesEveryKindOfAllocation) {
    int* volatile object;
    void* volatile block;
    StartCounting();
    object = new int(1);
    delete object;
    std::string grown(100, 'x');
    block = malloc(16);
    free(block);
    free(CopyInsideTheCLibrary("a string copied inside the C library"));
    long counted = StopCounting();
    EXPECT_EQ(counted, 4);
    object = new int(2);
    delete object;
    EXPECT_EQ(StopCountingAllocations().own, counted);
}

// The intro waits only while it is inactive. A run that waits on and on with
// nothing to do is broken: it is closed, so that the test fails on its checks
// instead of hanging.
void CloseAfterLongIdle() {
    static int calls = 0;
    if (++calls == 10000) SeamQueueMessage(WM_CLOSE, 0, 0);
}

TEST_F(AllocationTest, RunningFramesAndTheExitFadeAllocateNothing) {
    SeamSetFastMode(true);
    SeamSetFlipHook(CountFrames);
    SeamSetIdleHook(CloseAfterLongIdle);
    ASSERT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT), 0);
    ASSERT_EQ(Counted.runningFrames, CountedFrames);
    EXPECT_EQ(Counted.running, 0) << "heap allocations in " << CountedFrames << " running frames";
    EXPECT_EQ(Counted.leavingFrames, 128);
    EXPECT_EQ(Counted.leaving, 0) << "heap allocations in the exit fade";
}

}  // namespace
