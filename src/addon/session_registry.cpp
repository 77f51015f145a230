/*
 * Creates the additional capture sessions and hands them what they share. Open gives a session the
 * platform lock, the common outputs and a callback to SharedPool, then records it until Forget.
 * One mutex, openMutex, guards both that record and the weak reference to the pool. The first call
 * of Process also registers the exit handler that ends recoveries in the default and the recorded
 * sessions.
 */
#include "addon/session_registry.h"

#include <cstdlib>

#include "common/never_destroyed.h"
#include "encoder/thread_count.h"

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
    session->SharePools([this](int32_t threads) { return SharedPool(threads); });
    session->ShareOutputs(outputs);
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

// `threads` counts only when a pool is created: if one opened for 4 threads is still in use, a
// caller asking for 8 gets that one.
std::shared_ptr<CompressionPool> SessionRegistry::SharedPool(int32_t threads) {
    std::lock_guard<std::mutex> lock(openMutex);
    std::shared_ptr<CompressionPool> pool = sharedPool.lock();
    if (!pool) {
        // Not capped by one output's tiles: the pool serves every output.
        pool = std::make_shared<CompressionPool>(CompressionThreads(threads, static_cast<size_t>(kMaxThreads)));
        sharedPool = pool;
    }
    return pool;
}
