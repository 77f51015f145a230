#include "addon/process_session.h"

#include <cstdlib>

#include "common/never_destroyed.h"

CaptureSession& ProcessSession() {
    static NeverDestroyed<CaptureSession> session;
    // A recovery thread still setting up when the process exits is waited
    // for: at most one set-up, which is bounded.
    static const bool exitHandlerSet = std::atexit([] { ProcessSession().AbandonRecovery(); }) == 0;
    (void)exitHandlerSet;
    return session.get();
}
