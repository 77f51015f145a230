#pragma once

// Counts the heap allocations of the whole process (malloc, calloc,
// realloc, the aligned forms, and operator new, which comes through
// malloc), for figures of allocations per tile. Linked into the benchmark
// binary only: it replaces glibc's allocation entry points with ones that
// count, then call glibc's own.
#include <cstdint>

namespace allocation_count {

uint64_t Allocations();

}  // namespace allocation_count
