// The counting allocator hook shared by the suite and the soak run.
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

namespace {

std::atomic<bool> Counting{false};
std::atomic<long> Own{0};
std::atomic<long> Others{0};
thread_local bool CountingThread = false;

[[maybe_unused]] void CountOne() {
    if (Counting.load(std::memory_order_relaxed))
        (CountingThread ? Own : Others).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void StartCountingAllocations() {
    Own = 0;
    Others = 0;
    CountingThread = true;
    Counting = true;
}

AllocationCount StopCountingAllocations() {
    Counting = false;
    CountingThread = false;
    return {Own.load(), Others.load()};
}

#if VELMORA_COUNT_ALLOCATIONS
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
