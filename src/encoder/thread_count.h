#pragma once

#include <cstddef>
#include <cstdint>

// The environment variable through which a user sets the number of
// compression threads of every encoder that is not given one.
constexpr const char* kThreadsVariable = "QUILLMERE_THREADS";

// Beyond this many threads a whole 1920 x 1080 frame compresses no faster
// (bench/encoder, "CompressionScaling"), so the default stops here.
constexpr int32_t kDefaultThreadCap = 8;

// A request beyond this is taken as this: more threads than this only cost.
constexpr int32_t kMaxThreads = 64;

// How many threads compress the tiles of an encoder: `requested` when it is
// positive, else QUILLMERE_THREADS when that is a positive number, else the
// machine's cores up to kDefaultThreadCap; never more than kMaxThreads nor
// than `tiles`, never fewer than 1.
int32_t CompressionThreads(int32_t requested, size_t tiles);
