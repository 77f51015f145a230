// The one symbol that the provider's shared object exports: the table of its
// two platform functions, looked up by the module with dlsym.
#include "platform/x11/x11_provider_functions.h"

extern "C" __attribute__((visibility("default"))) const X11ProviderFunctions* quillmere_x11_provider() {
    static constexpr X11ProviderFunctions functions{kX11ProviderVersion, &CreateDXGIFactory1, &D3D11CreateDevice};
    return &functions;
}
