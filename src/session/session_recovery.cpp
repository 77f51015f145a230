/*
 * Keeps the retry times and error text of a loss: Begin resets them, AttemptFailed moves them on.
 */
#include "session/session_recovery.h"

#include <algorithm>

void SessionRecovery::Begin(SessionClock::TimePoint now, int64_t unixMs, const CaptureResult& lost) {
    nextAttempt = now;
    pause = kFirstRetry;
    lostAtMs = unixMs;
    loss = lost;
    attempted = false;
    lastError = lost.reason;
}

void SessionRecovery::AttemptFailed(SessionClock::TimePoint now, const CaptureResult& failure) {
    attempted = true;
    latest = failure;
    lastError = loss.reason + "; " + failure.reason;
    // Uses the pause before doubling it: 50, 100, 200, 400, then 800 ms each time.
    nextAttempt = now + pause;
    pause = std::min(pause * 2, kLongestRetry);
}
