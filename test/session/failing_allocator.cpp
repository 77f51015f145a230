/*
 * Replaces the global operator new and delete with versions over malloc and free that count
 * allocations while armed and fail the chosen one. The nothrow forms turn that failure into null.
 * Failed keeps its answer after Disarm, until the next Arm.
 */
#include "test/session/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<size_t> counted{0};
std::atomic<size_t> failAt{0};
std::atomic<bool> failed{false};

void* Allocate(std::size_t size) {
    if (armed.load(std::memory_order_relaxed)) {
        // The atomic increment gives each allocation its own number, from 1, so just one thread
        // can hit the target and a target of 0 is never met.
        const size_t n = ++counted;
        if (n == failAt.load()) {
            failed = true;
            throw std::bad_alloc();
        }
    }
    // malloc(0) may return null, which would pass for a failure.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace failing_allocator {

void Arm(size_t nth) {
    counted = 0;
    failed = false;
    failAt = nth;
    // Set last, so that no allocation is counted against the old target.
    armed = true;
}

size_t Disarm() {
    armed = false;
    return counted.load();
}

bool Failed() { return failed.load(); }

}  // namespace failing_allocator

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
