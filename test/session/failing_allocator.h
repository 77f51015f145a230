#pragma once

#include <cstddef>

// The test binary's operator new, which can be told to fail: once armed,
// the Nth allocation from then on (on any thread) throws std::bad_alloc, and
// the allocations are counted either way.
namespace failing_allocator {

// Fails the `nth` allocation from now on (1 = the next); 0 fails none but
// still counts.
void Arm(size_t nth);
// Stops failing and counting; returns the allocations counted since Arm.
size_t Disarm();
// Whether the armed failure happened.
bool Failed();

}  // namespace failing_allocator
