#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The time a session schedules by: its frame-wait bound, refresh and
// recovery back-off all read it and wait on it, so that a test can run
// them on a clock of its own, without sleeping.
class SessionClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SessionClock() = default;

    virtual TimePoint Now() const = 0;
    // Waits on `wake` (with `lock` held on entry and on return) until `done`
    // is true or this clock reaches `deadline`. True when `done` is.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                           const std::function<bool()>& done) = 0;

    // The steady clock, shared by every session that is given no other.
    static SessionClock& Steady();
};
