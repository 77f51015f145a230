// The one symbol that the provider's shared object exports: the table of its
// platform functions, looked up by the module with dlsym.
#include "platform/common/provider_log.h"
#include "platform/x11/x11_provider_functions.h"

namespace {

// The X11 provider tells its failures in lines of its own.
const char* NoFailureText() { return ""; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const ProviderFunctions* quillmere_x11_provider() {
    static constexpr ProviderFunctions functions{kX11ProviderVersion, &CreateDXGIFactory1, &D3D11CreateDevice,
                                                 &ForwardLinesToModule, &NoFailureText};
    return &functions;
}
