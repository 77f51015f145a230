#include "capture/desktop_conditions.h"

#include <atomic>

#ifdef _WIN32
#include "capture/windows_desktop_conditions.h"
#endif

namespace {

using Condition = CaptureResult::Condition;
using Step = CaptureResult::Step;

#ifndef _WIN32
// X11 and Wayland have neither sessions of this kind nor a secure desktop
// that takes the picture away.
class ConsoleDesktopConditions final : public DesktopConditions {
public:
    bool InServiceSession() override { return false; }
    bool InRemoteSession() override { return false; }
    bool InputDesktopIsDefault() override { return true; }
    bool FollowInputDesktop() override { return true; }
};
#endif

DesktopConditions& PlatformConditions() {
#ifdef _WIN32
    // Looked up once: the stand-in is loaded before the module and stays.
    static DesktopConditions* const standIn = StandInDesktopConditions();
    if (standIn != nullptr) {
        return *standIn;
    }
    static WindowsDesktopConditions system;
    return system;
#else
    static ConsoleDesktopConditions console;
    return console;
#endif
}

std::atomic<DesktopConditions*> installed{nullptr};

}  // namespace

DesktopConditions& CurrentDesktopConditions() {
    DesktopConditions* conditions = installed.load();
    return conditions != nullptr ? *conditions : PlatformConditions();
}

void UseDesktopConditions(DesktopConditions* conditions) { installed.store(conditions); }

Condition ExplainFailure(DesktopConditions& conditions, HRESULT code, Step step) {
    // The code says it all, or the output was never reached.
    if (code == DXGI_ERROR_SESSION_DISCONNECTED || step == Step::kOutput || code == E_OUTOFMEMORY) {
        return Condition::kNone;
    }
    // A service is refused whatever desktop shows.
    if (code == E_ACCESSDENIED && conditions.InServiceSession()) {
        return Condition::kServiceSession;
    }
    if (conditions.InRemoteSession()) {
        return Condition::kRemoteSession;
    }
    if ((code == E_ACCESSDENIED || code == DXGI_ERROR_ACCESS_LOST) && !conditions.InputDesktopIsDefault()) {
        return Condition::kSecureDesktop;
    }
    return Condition::kNone;
}
