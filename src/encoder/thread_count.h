#pragma once

#include <cstddef>
#include <cstdint>

// The environment variable through which a user sets the number of
// compression threads of every encoder that is not given one.
constexpr const char* kThreadsVariable = "QUILLMERE_THREADS";

// Where more threads stop paying. A whole-screen change at 1920 x 1080
// (bench/encoder, WholeScreenChange) took 3.76 ms on 1 thread, 0.84 on 6,
// 0.71 on 8, 0.63 on 10, 0.58 on 12 and 0.56 on 14: past 8 each thread
// saves under 5 % of a frame, while it still competes with the capture
// thread and the application's own for a core.
constexpr int32_t kDefaultThreadCap = 8;

// A request beyond this is taken as this: more threads than this only cost.
constexpr int32_t kMaxThreads = 64;

// How many threads compress the tiles of an encoder: `requested` when it is
// positive, else QUILLMERE_THREADS when that is a positive number, else the
// machine's cores up to kDefaultThreadCap; never more than kMaxThreads nor
// than `tiles`, never fewer than 1.
int32_t CompressionThreads(int32_t requested, size_t tiles);
