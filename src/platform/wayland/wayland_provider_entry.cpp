// The one symbol that the provider's shared object exports: the table of its
// platform functions, looked up by the module with dlsym.
#include "platform/common/provider_log.h"
#include "platform/wayland/wayland_failure.h"
#include "platform/wayland/wayland_provider_functions.h"

namespace {

const char* LastFailure() { return WaylandFailure().c_str(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const ProviderFunctions* quillmere_wayland_provider() {
    static constexpr ProviderFunctions functions{kWaylandProviderVersion, &CreateDXGIFactory1, &D3D11CreateDevice,
                                                 &ForwardLinesToModule, &LastFailure};
    return &functions;
}
