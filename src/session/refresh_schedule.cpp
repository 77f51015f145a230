#include "session/refresh_schedule.h"

#include <algorithm>

uint32_t RefreshSchedule::WaitMs(Clock::time_point now, uint32_t waitMs) const {
    if (!armed) {
        return waitMs;
    }
    const auto left = lastUpdate + still - now;
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so the wait never ends just before the refresh is due.
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<uint32_t>(std::min<int64_t>(leftMs, waitMs));
}
