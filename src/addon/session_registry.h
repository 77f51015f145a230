#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "session/capture_session.h"
#include "session/display_directory.h"
#include "session/shared_outputs.h"

// The module's capture sessions, shared by every script environment (the
// main thread and each worker) that loads it: today the one session that
// startCapture, getFrame and stopCapture drive, and one more for each
// Capture that openCapture made. The sessions share the platform's lock and
// the list of displays; the opened ones also share their platform captures,
// one an output, so that two Captures of one display duplicate it once. The
// default session shares none of them.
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

    // A new session of its own, not started, sharing the platform lock and
    // the opened sessions' platform captures; kept
    // until Forget so that the process's exit can end its recovery.
    std::shared_ptr<CaptureSession> Open();
    void Forget(const std::shared_ptr<CaptureSession>& session);

    // The one compression pool of the opened sessions, open while any of
    // their encoders uses it; sized as one encoder's would be for the
    // `threads` of the session that opened it (QUILLMERE_THREADS, else the
    // cores up to the default cap, when 0).
    std::shared_ptr<CompressionPool> SharedPool(int32_t threads);
    // The opened sessions' platform captures.
    SharedOutputs& Outputs() { return outputs; }

    // For the process's exit: no recovery thread of any session is left
    // inside the platform.
    void AbandonRecoveries();

private:
    std::mutex platformMutex;
    std::mutex openMutex;
    std::set<std::shared_ptr<CaptureSession>> opened;
    std::weak_ptr<CompressionPool> sharedPool;
    SharedOutputs outputs;
    DisplayDirectory displays{platformMutex};
    CaptureSession defaultSession{SessionClock::Steady(), platformMutex};
};

// The session of the module's seed functions.
inline CaptureSession& ProcessSession() { return SessionRegistry::Process().Default(); }
