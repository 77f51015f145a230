/*
 * Keeps the session conditions that a test sets and answers the desktop questions of the capture
 * code from them. Each answer works on a copy taken under the mutex, so a change from another
 * thread cannot tear it. Whether a thread is on the secure desktop is decided by comparing the
 * showing it last followed with the showing counted now.
 */
#include "test/support/test_desktop_conditions.h"

#include <atomic>
#include <mutex>

namespace test_platform {
namespace {

std::mutex conditionsMutex;
SessionConditions conditions;
std::atomic<int> secureFollows{0};
// Which showing of the secure desktop the thread is on (0: none); a new
// showing is another desktop switch, which the thread has to follow again.
std::atomic<int> secureShowing{0};
thread_local int threadOnShowing = 0;

class TestDesktopConditions final : public DesktopConditions {
public:
    bool InServiceSession() override { return CurrentSessionConditions().serviceSession; }
    bool InRemoteSession() override { return CurrentSessionConditions().remoteSession; }
    bool InputDesktopIsDefault() override { return !CurrentSessionConditions().secureDesktop; }
    bool FollowInputDesktop() override {
        const SessionConditions now = CurrentSessionConditions();
        if (!now.secureDesktop) {
            threadOnShowing = 0;
            return true;
        }
        if (!now.mayFollow) {
            return false;
        }
        threadOnShowing = secureShowing.load();
        ++secureFollows;
        return true;
    }
};

}  // namespace

DesktopConditions& Desktop() {
    static TestDesktopConditions desktop;
    return desktop;
}

void SetSessionConditions(const SessionConditions& wanted) {
    std::lock_guard<std::mutex> lock(conditionsMutex);
    if (wanted.secureDesktop && !conditions.secureDesktop) {
        // Only the step from hidden to shown counts. Setting secureDesktop again while it shows
        // keeps the number, so threads that followed stay on it.
        ++secureShowing;
    }
    conditions = wanted;
}

void ResetSessionConditions() {
    std::lock_guard<std::mutex> lock(conditionsMutex);
    // secureShowing keeps its value: a thread that followed showing 1 before the reset is off the
    // desktop again at showing 2.
    conditions = SessionConditions{};
    secureFollows = 0;
}

SessionConditions CurrentSessionConditions() {
    std::lock_guard<std::mutex> lock(conditionsMutex);
    return conditions;
}

bool ThreadOffInputDesktop() {
    return CurrentSessionConditions().secureDesktop && threadOnShowing != secureShowing.load();
}

int SecureDesktopFollows() { return secureFollows.load(); }

}  // namespace test_platform
