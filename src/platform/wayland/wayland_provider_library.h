#pragma once

#include <string>

#include "platform/wayland/wayland_provider_functions.h"

// The Wayland provider's shared object, opened once per process from the
// folder of the binary this code is linked into. If it cannot be opened
// (most often: libwayland-client is not installed), Failure() says why and
// the provider is not available; the module still loads and captures X11.
class WaylandProviderLibrary {
public:
    static const WaylandProviderLibrary& Instance();

    // nullptr when the provider could not be loaded.
    const ProviderFunctions* Functions() const { return functions_; }
    const std::string& Failure() const { return failure_; }

private:
    WaylandProviderLibrary();
    void Load(const std::string& path);

    const ProviderFunctions* functions_ = nullptr;
    std::string failure_;
};
