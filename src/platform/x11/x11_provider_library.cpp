/*
 * Loads the provider's shared object on first use and keeps either its function table or the
 * reason there is none. The constructor builds the path and calls Load, which sets the table or
 * the failure and its kind; Advice turns that kind into the hint that ends the error line. The
 * outcome stays for the life of the process: a failed load is not tried again.
 */
#include "platform/x11/x11_provider_library.h"

#include <unistd.h>

#include "common/log_sink.h"
#include "platform/common/provider_library.h"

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
            // Listed instead of a default, so that compilers can warn when a new kind has no case.
            // The constructor asks for advice only after a failure, when Load has set another kind
            // than kNone.
            break;
    }
    return "Capture needs the xcb libraries libxcb, libxcb-shm, libxcb-damage, libxcb-randr and"
           " libxcb-xfixes (Debian and Ubuntu: libxcb1 libxcb-shm0 libxcb-damage0 libxcb-randr0"
           " libxcb-xfixes0)";
}

const X11ProviderLibrary& X11ProviderLibrary::Instance() {
    // C++ initialises a local static once, even with concurrent first callers, so the load and its
    // error line happen once.
    static const X11ProviderLibrary library;
    return library;
}

X11ProviderLibrary::X11ProviderLibrary() {
    const std::string path = ProviderFolder() + "/" + kX11ProviderFile;
    Load(path);
    if (functions_ == nullptr) {
        LogLine("[X11] Cannot load the X11 provider " + path + ": " + failure_ + ". " + Advice(), LogLevel::kError);
    }
}

void X11ProviderLibrary::Load(const std::string& path) {
    // Tested before opening, so that an absent file gets its own advice rather than the one about
    // xcb libraries.
    if (access(path.c_str(), F_OK) != 0) {
        failure_ = "it is not there";
        failureKind_ = FailureKind::kMissing;
        return;
    }
    const ProviderOpening opening = OpenProvider(path, kX11ProviderEntry, kX11ProviderVersion);
    functions_ = opening.functions;
    failure_ = opening.failure;
    if (functions_ == nullptr) failureKind_ = opening.otherBuild ? FailureKind::kOtherBuild : FailureKind::kNotLoadable;
}
