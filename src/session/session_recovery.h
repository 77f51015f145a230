#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/capture_result.h"
#include "session/session_clock.h"

// What a session knows of a loss while it recovers from it: when and why it
// was lost, why it is not back yet, and when to try again. Attempts come at
// once after the loss, then after pauses that double up to kLongestRetry.
class SessionRecovery {
public:
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLongestRetry{800};

    // A loss at `now` (`unixMs` on the wall clock), for `loss`.
    void Begin(SessionClock::TimePoint now, int64_t unixMs, const CaptureResult& loss);
    // An attempt at `now` that failed with `failure` ("set-up failed: ...").
    void AttemptFailed(SessionClock::TimePoint now, const CaptureResult& failure);

    SessionClock::TimePoint NextAttempt() const { return nextAttempt; }
    int64_t LostAtMs() const { return lostAtMs; }
    const CaptureResult& Loss() const { return loss; }
    // Why the capture is not back: the latest failed attempt, else the loss.
    const CaptureResult& Latest() const { return attempted ? latest : loss; }
    // The loss, then the latest failed attempt's reason once there is one:
    // "DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80004005".
    const std::string& LastError() const { return lastError; }

private:
    SessionClock::TimePoint nextAttempt{};
    std::chrono::milliseconds pause = kFirstRetry;
    int64_t lostAtMs = 0;
    CaptureResult loss;
    bool attempted = false;
    CaptureResult latest;
    std::string lastError;
};
