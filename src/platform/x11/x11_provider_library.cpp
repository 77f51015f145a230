#include "platform/x11/x11_provider_library.h"

#include <dlfcn.h>
#include <unistd.h>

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

// What a user can do about the failure: a missing file and one from another
// build are the package's; a failed dlopen is most often missing xcb.
const char* X11ProviderLibrary::Advice() const {
    switch (failureKind_) {
        case FailureKind::kMissing:
            return "It ships beside the module's .node file: install the package again (npm ci), and keep"
                   " quillmere-x11.so beside the .node file wherever the package is copied (a bundle, an Electron"
                   " asar archive: unpack the package)";
        case FailureKind::kOtherBuild:
            return "It comes from the same build as the module: install the package again (npm ci), or build both"
                   " again (npm explore quillmere-native -- npm run build:module)";
        case FailureKind::kNone:
        case FailureKind::kNotLoadable:
            break;
    }
    return "Capture needs the xcb libraries libxcb, libxcb-shm, libxcb-damage, libxcb-randr and"
           " libxcb-xfixes (Debian and Ubuntu: libxcb1 libxcb-shm0 libxcb-damage0 libxcb-randr0"
           " libxcb-xfixes0)";
}

const X11ProviderLibrary& X11ProviderLibrary::Instance() {
    static const X11ProviderLibrary library;
    return library;
}

X11ProviderLibrary::X11ProviderLibrary() {
    const std::string path = OwnFolder() + "/" + kX11ProviderFile;
    Load(path);
    if (functions_ == nullptr) {
        LogLine("[X11] Cannot load the X11 provider " + path + ": " + failure_ + ". " + Advice(), LogLevel::kError);
    }
}

void X11ProviderLibrary::Load(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) {
        failure_ = "it is not there";
        failureKind_ = FailureKind::kMissing;
        return;
    }
    // Kept open for the life of the process, never closed: objects it made
    // may still be held by a session while the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        failure_ = error != nullptr ? error : "dlopen failed";
        failureKind_ = FailureKind::kNotLoadable;
        return;
    }
    using Entry = const X11ProviderFunctions* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, kX11ProviderEntry));
    const X11ProviderFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr) {
        failure_ = std::string("no ") + kX11ProviderEntry + " in it";
        failureKind_ = FailureKind::kOtherBuild;
    } else if (functions->version != kX11ProviderVersion) {
        failure_ = "it is from another build (version " + std::to_string(functions->version) + ", expected " +
                   std::to_string(kX11ProviderVersion) + ")";
        failureKind_ = FailureKind::kOtherBuild;
    } else {
        functions->setLog(&LogFromProvider);
        functions_ = functions;
    }
}
