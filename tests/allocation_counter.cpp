// The counting allocator hook shared by the suite and the soak run.
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::atomic<bool> Counting{false};
std::atomic<long> Own{0};
std::atomic<long> Others{0};

#ifdef _WIN32
// mingw's thread-local variables are allocated on a thread's first use of
// them, by malloc: the counter tells the threads apart by the system's id.
std::atomic<DWORD> CountingThreadId{0};
bool OnCountingThread() { return GetCurrentThreadId() == CountingThreadId.load(std::memory_order_relaxed); }
void SetCountingThread(bool counting) { CountingThreadId = counting ? GetCurrentThreadId() : 0; }
#else
thread_local bool CountingThread = false;
bool OnCountingThread() { return CountingThread; }
void SetCountingThread(bool counting) { CountingThread = counting; }
#endif

[[maybe_unused]] void CountOne() {
    if (Counting.load(std::memory_order_relaxed))
        (OnCountingThread() ? Own : Others).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void StartCountingAllocations() {
    Own = 0;
    Others = 0;
    SetCountingThread(true);
    Counting = true;
}

AllocationCount StopCountingAllocations() {
    Counting = false;
    SetCountingThread(false);
    return {Own.load(), Others.load()};
}

#if VELMORA_COUNT_ALLOCATIONS && defined(_WIN32)
// The C runtime's allocator is msvcrt.dll's. These replacements take the
// calls of everything linked into the program (SDL, the decoder, the C++
// library, the mingw runtime) and hand them on to msvcrt's own functions,
// looked up once; what msvcrt and the system's DLLs allocate inside
// themselves does not pass through here.
namespace {

// Each slot is filled on first use, before any lock or guard exists that
// could itself allocate; two threads that race store the same address.
template <typename Function>
Function Msvcrt(std::atomic<void*>& slot, const char* name) {
    void* found = slot.load(std::memory_order_relaxed);
    if (found == nullptr) {
        found = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name));
        slot.store(found, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function>(found);
}

std::atomic<void*> MallocSlot{nullptr}, CallocSlot{nullptr}, ReallocSlot{nullptr}, FreeSlot{nullptr};
std::atomic<void*> AlignedMallocSlot{nullptr}, AlignedFreeSlot{nullptr};

void* RealMalloc(size_t size) { return Msvcrt<void* (*)(size_t)>(MallocSlot, "malloc")(size); }
void RealFree(void* block) { Msvcrt<void (*)(void*)>(FreeSlot, "free")(block); }

}  // namespace

extern "C" {
void* malloc(size_t size) {
    CountOne();
    return RealMalloc(size);
}
void* calloc(size_t count, size_t size) {
    CountOne();
    return Msvcrt<void* (*)(size_t, size_t)>(CallocSlot, "calloc")(count, size);
}
void* realloc(void* block, size_t size) {
    CountOne();
    return Msvcrt<void* (*)(void*, size_t)>(ReallocSlot, "realloc")(block, size);
}
void free(void* block) { RealFree(block); }
}

void* operator new(size_t size) {
    CountOne();
    if (void* block = RealMalloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { RealFree(block); }
void operator delete[](void* block) noexcept { RealFree(block); }
void operator delete(void* block, size_t) noexcept { RealFree(block); }
void operator delete[](void* block, size_t) noexcept { RealFree(block); }

// The C++ library's aligned forms call msvcrt's _aligned_malloc directly.
void* operator new(size_t size, std::align_val_t alignment) {
    CountOne();
    auto real = Msvcrt<void* (*)(size_t, size_t)>(AlignedMallocSlot, "_aligned_malloc");
    if (void* block = real(size ? size : 1, size_t(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* block, std::align_val_t) noexcept {
    Msvcrt<void (*)(void*)>(AlignedFreeSlot, "_aligned_free")(block);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept { operator delete(block, alignment); }
void operator delete(void* block, size_t, std::align_val_t alignment) noexcept { operator delete(block, alignment); }
void operator delete[](void* block, size_t, std::align_val_t alignment) noexcept { operator delete(block, alignment); }
#elif VELMORA_COUNT_ALLOCATIONS
// glibc's own allocator under its internal names; every library in the
// process reaches these replacements.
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
