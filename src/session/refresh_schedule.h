#pragma once

#include <chrono>
#include <cstdint>

// When a session's refresh falls due: once the screen has been still for
// `stillMs` after a platform frame that rewrote rows, one refresh, then none
// until rows change again. Rows that change during the still period start
// it over. A platform frame that rewrote rows arms it even when the change
// test sent no tile for them: those are exactly the changes a refresh heals.
class RefreshSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // 0 or less: never due.
    explicit RefreshSchedule(int32_t stillMs = 0) : still(stillMs > 0 ? stillMs : 0) {}

    void RowsUpdated(Clock::time_point now) {
        armed = still.count() > 0;
        lastUpdate = now;
    }
    void Refreshed() { armed = false; }

    bool Due(Clock::time_point now) const { return armed && now >= lastUpdate + still; }

    // How long to wait for a new frame without letting a refresh wait past
    // its time: `waitMs`, or less when one falls due sooner.
    uint32_t WaitMs(Clock::time_point now, uint32_t waitMs) const;

private:
    std::chrono::milliseconds still;
    bool armed = false;
    Clock::time_point lastUpdate{};
};
