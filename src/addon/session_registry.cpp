#include "addon/session_registry.h"

#include <cstdlib>

#include "common/never_destroyed.h"

SessionRegistry::SessionRegistry() = default;

SessionRegistry& SessionRegistry::Process() {
    static NeverDestroyed<SessionRegistry> registry;
    // A recovery thread still setting up when the process exits is waited
    // for: at most one set-up, which is bounded.
    static const bool exitHandlerSet = std::atexit([] { Process().Default().AbandonRecovery(); }) == 0;
    (void)exitHandlerSet;
    return registry.get();
}
