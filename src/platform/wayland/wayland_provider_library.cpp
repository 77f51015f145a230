/*
 * Loads the provider on the first Instance() call and keeps either its function table or the
 * reason there is none.
 */
#include "platform/wayland/wayland_provider_library.h"

#include "platform/common/provider_library.h"

const WaylandProviderLibrary& WaylandProviderLibrary::Instance() {
    static const WaylandProviderLibrary library;
    return library;
}

WaylandProviderLibrary::WaylandProviderLibrary() {
    const std::string path = ProviderFolder() + "/" + kWaylandProviderFile;
    Load(path);
    // failure_ holds the opener's own reason by now; it is wrapped in place with the path and a
    // hint.
    if (functions_ == nullptr) {
        failure_ = "cannot load the Wayland provider " + path + ": " + failure_ +
                   ". Capture on Wayland needs libwayland-client (Debian and Ubuntu: libwayland-client0)";
    }
}

void WaylandProviderLibrary::Load(const std::string& path) {
    const ProviderOpening opening = OpenProvider(path, kWaylandProviderEntry, kWaylandProviderVersion);
    functions_ = opening.functions;
    failure_ = opening.failure;
}
