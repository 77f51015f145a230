#pragma once

#include <string>

#include "platform/x11/x11_provider_functions.h"

// The X11 provider's shared object, opened once per process from the folder
// of the binary this code is linked into. If it cannot be opened (most often:
// the xcb libraries are not installed), one line says why and every platform
// call fails, so startCapture returns false instead of require throwing.
class X11ProviderLibrary {
public:
    static const X11ProviderLibrary& Instance();

    // nullptr when the provider could not be loaded.
    const ProviderFunctions* Functions() const { return functions_; }
    const std::string& Failure() const { return failure_; }

private:
    enum class FailureKind { kNone, kMissing, kOtherBuild, kNotLoadable };

    X11ProviderLibrary();
    void Load(const std::string& path);
    const char* Advice() const;

    const ProviderFunctions* functions_ = nullptr;
    std::string failure_;
    FailureKind failureKind_ = FailureKind::kNone;
};
