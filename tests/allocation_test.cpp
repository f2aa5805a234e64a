// No frame allocates: every heap allocation of the frame thread is counted
// across a thousand running frames and the whole exit fade, driven through
// the real message loop and RenderFrame. The counting hook replaces the
// allocator's entry points for the whole test binary but counts only on the
// thread that turned it on, and only while a test counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/seam.h"
#include "shell/shell.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_ALLOCATIONS 0  // the sanitizers bring allocators of their own
#else
#define VELMORA_COUNT_ALLOCATIONS 1
#endif

namespace {

thread_local bool Counting = false;
std::atomic<long> Allocations{0};

void CountOne() {
    if (Counting) Allocations.fetch_add(1, std::memory_order_relaxed);
}

void StartCounting() {
    Allocations.store(0);
    Counting = true;
}

long StopCounting() {
    Counting = false;
    return Allocations.load();
}

}  // namespace

#if VELMORA_COUNT_ALLOCATIONS
// glibc's own allocator under its internal names; every library in the
// process reaches these replacements, SDL and libopenmpt included.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    CountOne();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    CountOne();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    CountOne();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    CountOne();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    CountOne();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    CountOne();
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : ENOMEM;
}
void free(void* block) { __libc_free(block); }
}

void* operator new(size_t size) {
    CountOne();
    if (void* block = __libc_malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t) noexcept { __libc_free(block); }
#endif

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
}

class AllocationTest : public testing::Test {
protected:
    void SetUp() override {
        if (!VELMORA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
};

// The hook sees what it has to: C++ allocations, C allocations, and those made
// inside a library on the program's behalf; and nothing once counting stops.
TEST_F(AllocationTest, TheCounterSeesEveryKindOfAllocation) {
    StartCounting();
    delete new int(1);
    std::string grown(100, 'x');
    free(malloc(16));
    free(strdup("a string copied inside the C library"));
    long counted = StopCounting();
    EXPECT_EQ(counted, 4);
    delete new int(2);
    EXPECT_EQ(Allocations.load(), counted);
}

TEST_F(AllocationTest, RunningFramesAndTheExitFadeAllocateNothing) {
    SeamSetFastMode(true);
    SeamSetFlipHook(CountFrames);
    ASSERT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT), 0);
    ASSERT_EQ(Counted.runningFrames, CountedFrames);
    EXPECT_EQ(Counted.running, 0) << "heap allocations in " << CountedFrames << " running frames";
    EXPECT_EQ(Counted.leavingFrames, 128);
    EXPECT_EQ(Counted.leaving, 0) << "heap allocations in the exit fade";
}

}  // namespace
