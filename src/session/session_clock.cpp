#include "session/session_clock.h"

namespace {

class SteadySessionClock final : public SessionClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline,
                   const std::function<bool()>& done) override {
        return wake.wait_until(lock, deadline, done);
    }
};

}  // namespace

SessionClock& SessionClock::Steady() {
    // Stateless, and never destroyed: a session's thread may still read it
    // while the process exits.
    static SteadySessionClock* clock = new SteadySessionClock;
    return *clock;
}
