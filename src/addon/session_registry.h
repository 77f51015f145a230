#pragma once

#include <mutex>

#include "session/capture_session.h"
#include "session/display_directory.h"

// The module's capture sessions, shared by every script environment (the
// main thread and each worker) that loads it: today the one session that
// startCapture, getFrame and stopCapture drive. The sessions share the
// platform's lock and the list of displays.
//
// Never destroyed: a capture thread may still be inside a session while the
// process exits.
class SessionRegistry {
public:
    static SessionRegistry& Process();

    SessionRegistry();
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    CaptureSession& Default() { return defaultSession; }
    DisplayDirectory& Displays() { return displays; }

private:
    std::mutex platformMutex;
    DisplayDirectory displays{platformMutex};
    CaptureSession defaultSession{SessionClock::Steady(), platformMutex};
};

// The session of the module's seed functions.
inline CaptureSession& ProcessSession() { return SessionRegistry::Process().Default(); }
