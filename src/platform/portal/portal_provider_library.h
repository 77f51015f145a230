#pragma once

#include <string>

#include "platform/portal/portal_provider_functions.h"

// The portal provider's shared object, opened once per process from the
// folder of the binary this code is linked into. If it cannot be opened
// (most often: libpipewire-0.3 or libsystemd is not installed), Failure()
// says why and the provider is not available; the module still loads and
// captures through the others.
class PortalProviderLibrary {
public:
    static const PortalProviderLibrary& Instance();

    // nullptr when the provider could not be loaded.
    const ProviderFunctions* Functions() const { return functions_; }
    const PortalTokenFunctions* Token() const { return token_; }
    const std::string& Failure() const { return failure_; }

private:
    PortalProviderLibrary();

    const ProviderFunctions* functions_ = nullptr;
    const PortalTokenFunctions* token_ = nullptr;
    std::string failure_;
};
