#include "platform/x11/x11_provider_library.h"

#include <dlfcn.h>

#include "common/log_sink.h"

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

// The provider's lines, into the module's sink.
void LogFromProvider(const char* line, int level) { LogLine(line, static_cast<LogLevel>(level)); }

}  // namespace

const X11ProviderLibrary& X11ProviderLibrary::Instance() {
    static const X11ProviderLibrary library;
    return library;
}

X11ProviderLibrary::X11ProviderLibrary() {
    const std::string path = OwnFolder() + "/" + kX11ProviderFile;
    Load(path);
    if (functions_ == nullptr) {
        LogLine("[X11] Cannot load the X11 provider " + path + ": " + failure_ +
                ". Capture needs the xcb libraries libxcb, libxcb-shm, libxcb-damage, libxcb-randr and"
                " libxcb-xfixes (Debian and Ubuntu: libxcb1 libxcb-shm0 libxcb-damage0 libxcb-randr0"
                " libxcb-xfixes0)",
                LogLevel::kError);
    }
}

void X11ProviderLibrary::Load(const std::string& path) {
    // Kept open for the life of the process, never closed: objects it made
    // may still be held by a session while the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        failure_ = error != nullptr ? error : "dlopen failed";
        return;
    }
    using Entry = const X11ProviderFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, kX11ProviderEntry));
    const X11ProviderFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr) {
        failure_ = std::string("no ") + kX11ProviderEntry + " in it";
    } else if (functions->version != kX11ProviderVersion) {
        failure_ = "it is from another build (version " + std::to_string(functions->version) + ", expected " +
                   std::to_string(kX11ProviderVersion) + ")";
    } else {
        functions->setLog(&LogFromProvider);
        functions_ = functions;
    }
}
