// The one symbol that the provider's shared object exports: the table of its
// platform functions, looked up by the module with dlsym.
#include <memory>
#include <string>

#include "common/log_sink.h"
#include "platform/x11/x11_provider_functions.h"

namespace {

using ModuleLog = void (*)(const char* line, int level);

// The provider has a log sink of its own (its copy of src/common): its lines
// are handed on to the module's.
class ModuleLines final : public LogSink::Writer {
public:
    explicit ModuleLines(ModuleLog log) : log(log) {}
    void Write(const std::string& line) override { Write(line, LogLevel::kInfo); }
    void Write(const std::string& line, LogLevel level) override { log(line.c_str(), static_cast<int>(level)); }

private:
    ModuleLog log;
};

void SetLog(ModuleLog log) {
    if (log != nullptr) LogSink::Instance().SetWriter(std::make_shared<ModuleLines>(log));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const X11ProviderFunctions* quillmere_x11_provider() {
    static constexpr X11ProviderFunctions functions{kX11ProviderVersion, &CreateDXGIFactory1, &D3D11CreateDevice,
                                                    &SetLog};
    return &functions;
}
