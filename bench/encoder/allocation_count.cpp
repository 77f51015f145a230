/*
 * Defines the C allocation functions for the binary it is linked into, so that calls made there
 * arrive here first. An entry point adds one to a shared counter, then forwards to glibc, whose
 * own free still releases the blocks. Callers subtract two readings of the counter.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant-initialised, so allocations made before main's static constructors run already count
// correctly.
std::atomic<uint64_t> allocations{0};

// Relaxed suffices: no increment is lost between threads, and the count orders no other memory.
void Count() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

uint64_t allocation_count::Allocations() { return allocations.load(); }

extern "C" {

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

// A realloc that moves or grows is an allocation as far as churn goes.
void* realloc(void* p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *out = p;
    return 0;
}

}  // extern "C"
