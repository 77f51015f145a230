#include "addon/session_registry.h"

#include <cstdlib>

#include "common/never_destroyed.h"

SessionRegistry::SessionRegistry() = default;

SessionRegistry& SessionRegistry::Process() {
    static NeverDestroyed<SessionRegistry> registry;
    // A recovery thread still setting up when the process exits is waited
    // for: at most one set-up, which is bounded.
    static const bool exitHandlerSet = std::atexit([] { Process().AbandonRecoveries(); }) == 0;
    (void)exitHandlerSet;
    return registry.get();
}

std::shared_ptr<CaptureSession> SessionRegistry::Open() {
    auto session = std::make_shared<CaptureSession>(SessionClock::Steady(), platformMutex);
    std::lock_guard<std::mutex> lock(openMutex);
    opened.insert(session);
    return session;
}

void SessionRegistry::Forget(const std::shared_ptr<CaptureSession>& session) {
    std::lock_guard<std::mutex> lock(openMutex);
    opened.erase(session);
}

void SessionRegistry::AbandonRecoveries() {
    defaultSession.AbandonRecovery();
    std::lock_guard<std::mutex> lock(openMutex);
    for (const std::shared_ptr<CaptureSession>& session : opened) {
        session->AbandonRecovery();
    }
}
