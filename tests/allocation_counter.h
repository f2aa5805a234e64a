// Counts the process's heap allocations: malloc, calloc, realloc, the aligned
// forms and operator new all pass through the counter, those made inside SDL
// and the decoder included (on Windows, where the C runtime is a DLL, not
// those the system's DLLs make inside themselves). The thread that starts
// counting has its own count; every other thread's allocations are counted
// apart. Under a sanitizer, which brings its own allocator, nothing passes
// through.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VELMORA_COUNT_ALLOCATIONS
#define VELMORA_COUNT_ALLOCATIONS 1
#endif

struct AllocationCount {
    long own;     // by the thread that started counting
    long others;  // by every other thread
};

void StartCountingAllocations();
AllocationCount StopCountingAllocations();
