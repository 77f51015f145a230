/*
 * Loads the portal provider's shared object on first use and carries restore tokens through the
 * second table it exports. Both token functions go through the one instance, so either may trigger
 * the load, and without that table one does nothing and the other returns an empty string.
 */
#include "platform/portal/portal_provider_library.h"

#include <dlfcn.h>

#include <algorithm>

#include <vector>

#include "platform/common/provider_library.h"
#include "platform/portal_token.h"

const PortalProviderLibrary& PortalProviderLibrary::Instance() {
    // Built once, so a failed load is not tried again in this process.
    static const PortalProviderLibrary library;
    return library;
}

PortalProviderLibrary::PortalProviderLibrary() {
    const std::string path = ProviderFolder() + "/" + kPortalProviderFile;
    const ProviderOpening opening = OpenProvider(path, kPortalProviderEntry, kPortalProviderVersion);
    functions_ = opening.functions;
    failure_ = opening.failure;
    if (functions_ == nullptr) {
        failure_ = "cannot load the portal provider " + path + ": " + failure_ +
                   ". Capture through the desktop portal needs libpipewire-0.3 and libsystemd (Debian and Ubuntu: "
                   "libpipewire-0.3-0, libsystemd0)";
        return;
    }
    using Entry = const PortalTokenFunctions* (*)();
    // A provider without this symbol still counts as loaded; only its tokens are unavailable.
    const auto find = reinterpret_cast<Entry>(dlsym(opening.handle, kPortalTokenEntry));
    token_ = find != nullptr ? find() : nullptr;
}

void SetPortalRestoreToken(const std::string& token) {
    const PortalTokenFunctions* functions = PortalProviderLibrary::Instance().Token();
    if (functions != nullptr) functions->set(token.c_str());
}

std::string PortalRestoreToken() {
    const PortalTokenFunctions* functions = PortalProviderLibrary::Instance().Token();
    if (functions == nullptr) return {};
    std::vector<char> text(1025);
    const size_t length = functions->latest(text.data(), text.size());
    // latest returns the uncut length: for 1500, only the 1024 characters copied are taken.
    return std::string(text.data(), std::min(length, text.size() - 1));
}
