#include "platform/wayland/wayland_provider_library.h"

#include <dlfcn.h>

namespace {

// The folder of the shared object holding this function: the module's own,
// wherever node-gyp-build found it.
std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
    const std::string file = info.dli_fname;
    const std::string::size_type slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

}  // namespace

const WaylandProviderLibrary& WaylandProviderLibrary::Instance() {
    static const WaylandProviderLibrary library;
    return library;
}

WaylandProviderLibrary::WaylandProviderLibrary() {
    const std::string path = OwnFolder() + "/" + kWaylandProviderFile;
    Load(path);
    if (functions_ == nullptr) {
        failure_ = "cannot load the Wayland provider " + path + ": " + failure_ +
                   ". Capture on Wayland needs libwayland-client (Debian and Ubuntu: libwayland-client0)";
    }
}

void WaylandProviderLibrary::Load(const std::string& path) {
    // Kept open for the life of the process, never closed: objects it made
    // may still be held by a session while the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        failure_ = error != nullptr ? error : "dlopen failed";
        return;
    }
    using Entry = const WaylandProviderFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, kWaylandProviderEntry));
    const WaylandProviderFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr) {
        failure_ = std::string("no ") + kWaylandProviderEntry + " in it";
    } else if (functions->version != kWaylandProviderVersion) {
        failure_ = "it is from another build (version " + std::to_string(functions->version) + ", expected " +
                   std::to_string(kWaylandProviderVersion) + ")";
    } else {
        functions_ = functions;
    }
}
