#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "session/session_clock.h"

// A session clock that moves only when told. The thread that made it is the
// test's: a wait of that thread moves the clock on to its deadline at once,
// as if it had slept until then. Any other thread (a recovery thread, a
// caller the test started) waits until the clock gets there.
class FakeClock final : public SessionClock {
public:
    TimePoint Now() const override { return kOrigin + std::chrono::microseconds(elapsedUs.load()); }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                   const std::function<bool()>& done) override {
        if (std::this_thread::get_id() == testThread) {
            if (!done() && Now() < deadline) {
                AdvanceTo(deadline);
            }
            return done();
        }
        while (!done()) {
            if (Now() >= deadline) {
                return false;
            }
            // The clock is moved without touching `wake`: look again soon.
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    void Advance(std::chrono::milliseconds by) {
        elapsedUs += std::chrono::duration_cast<std::chrono::microseconds>(by).count();
    }
    // Milliseconds since the clock was made.
    double ElapsedMs() const { return static_cast<double>(elapsedUs.load()) / 1000.0; }

private:
    // Far from the steady clock's epoch, which a schedule may take for "never".
    static constexpr TimePoint kOrigin = TimePoint{} + std::chrono::hours(1);

    void AdvanceTo(TimePoint deadline) {
        const int64_t target = std::chrono::duration_cast<std::chrono::microseconds>(deadline - kOrigin).count();
        int64_t seen = elapsedUs.load();
        while (seen < target && !elapsedUs.compare_exchange_weak(seen, target)) {
        }
    }

    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<int64_t> elapsedUs{0};
};
