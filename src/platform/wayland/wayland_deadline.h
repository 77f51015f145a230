#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

// A point in time, on the monotonic clock, by which a wait on the
// compositor must be over. Every wait of the provider has one, so that a
// compositor that is stopped or never answers cannot hold a caller past its
// bound.
class WaylandDeadline {
public:
    // Milliseconds on CLOCK_MONOTONIC.
    static int64_t NowMs() { return NowTicks() / 10000; }
    // 100-ns ticks on CLOCK_MONOTONIC, the unit of DXGI's frame times.
    static int64_t NowTicks() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
    }

    static WaylandDeadline In(int64_t ms) { return WaylandDeadline(NowMs() + std::max<int64_t>(0, ms)); }
    static WaylandDeadline At(int64_t ms) { return WaylandDeadline(ms); }

    int64_t atMs() const { return atMs_; }
    int64_t LeftMs() const { return std::max<int64_t>(0, atMs_ - NowMs()); }
    bool Passed() const { return LeftMs() == 0; }
    WaylandDeadline Min(WaylandDeadline other) const { return WaylandDeadline(std::min(atMs_, other.atMs_)); }

private:
    explicit WaylandDeadline(int64_t atMs) : atMs_(atMs) {}
    int64_t atMs_;
};
