/*
 * Finds the folder this code was loaded from and opens a provider's shared object. Opening goes in
 * steps that each guard the next: load the file, find the entry, fetch the function table, compare
 * its version, and only then call through the table to connect the log. A refused provider comes
 * back with a reason and a null `functions`, which is what tells success from failure.
 */
#include "platform/common/provider_library.h"

#include <dlfcn.h>

#include "common/log_sink.h"

namespace {

// The provider's lines, into the module's sink.
void LogFromProvider(const char* line, int level) { LogLine(line, static_cast<LogLevel>(level)); }

}  // namespace

std::string ProviderFolder() {
    Dl_info info{};
    // dladdr finds the file that contains this function's own address, which is why the function
    // passes itself.
    if (dladdr(reinterpret_cast<void*>(&ProviderFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
    const std::string file = info.dli_fname;
    const std::string::size_type slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

ProviderOpening OpenProvider(const std::string& path, const char* entry, uint32_t version) {
    ProviderOpening opening;
    // Kept open for the life of the process, never closed: objects it made
    // may still be held by a session while the process exits.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        opening.failure = error != nullptr ? error : "dlopen failed";
        return opening;
    }
    // Set before the checks below, so the handle is there even when the provider is then refused.
    opening.handle = handle;
    using Entry = const ProviderFunctions* (*)();
    const auto find = reinterpret_cast<Entry>(dlsym(handle, entry));
    const ProviderFunctions* functions = find != nullptr ? find() : nullptr;
    if (functions == nullptr) {
        opening.failure = std::string("no ") + entry + " in it";
        opening.otherBuild = true;
    } else if (functions->version != version) {
        opening.failure = "it is from another build (version " + std::to_string(functions->version) +
                          ", expected " + std::to_string(version) + ")";
        opening.otherBuild = true;
    } else {
        functions->setLog(&LogFromProvider);
        opening.functions = functions;
    }
    return opening;
}
