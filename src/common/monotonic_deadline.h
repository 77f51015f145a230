#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

// A point in time, on the monotonic clock, by which a wait must be over.
// Every wait of a platform provider on its display server has one, so that
// a server that is stopped, grabbed by another client or never answers
// cannot hold a caller past its bound.
class MonotonicDeadline {
public:
    // Milliseconds on CLOCK_MONOTONIC.
    static int64_t NowMs() { return NowTicks() / 10000; }
    // 100-ns ticks on CLOCK_MONOTONIC, the unit of DXGI's frame times.
    static int64_t NowTicks() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
    }

    static MonotonicDeadline In(int64_t ms) { return MonotonicDeadline(NowMs() + std::max<int64_t>(0, ms)); }
    static MonotonicDeadline At(int64_t ms) { return MonotonicDeadline(ms); }

    int64_t atMs() const { return atMs_; }
    int64_t LeftMs() const { return std::max<int64_t>(0, atMs_ - NowMs()); }
    bool Passed() const { return LeftMs() == 0; }
    // The earlier of the two.
    MonotonicDeadline Min(MonotonicDeadline other) const { return MonotonicDeadline(std::min(atMs_, other.atMs_)); }
    MonotonicDeadline Max(MonotonicDeadline other) const { return MonotonicDeadline(std::max(atMs_, other.atMs_)); }

private:
    explicit MonotonicDeadline(int64_t atMs) : atMs_(atMs) {}
    int64_t atMs_;
};
