#pragma once

#include "platform/dxgi.h"

// The seam between the Node.js module and the X11 provider, which is built as
// its own shared object (quillmere-x11.so) beside the module. The module
// loads it with dlopen on first use, so that loading the module never needs
// the xcb libraries: a machine without X can still require it.
//
// The provider exports one C function returning this table; the two platform
// functions are the only calls that cross. Everything else travels as
// interfaces (virtual calls) through the objects they hand out.

struct X11ProviderFunctions {
    // Raised whenever this table or the interfaces in platform/dxgi.h change
    // shape, so that a module never drives a provider from another build.
    uint32_t version;
    HRESULT(WINAPI* createDXGIFactory1)(REFIID riid, void** factory);
    HRESULT(WINAPI* d3d11CreateDevice)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                       UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                       UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                       ID3D11DeviceContext** immediateContext);
    // Sends the provider's console lines to the module's log sink: called
    // once, right after loading, with the module's function taking a line
    // (UTF-8, no newline) and its LogLevel.
    void (*setLog)(void (*log)(const char* line, int level));
};

inline constexpr uint32_t kX11ProviderVersion = 2;
inline constexpr const char kX11ProviderFile[] = "quillmere-x11.so";
inline constexpr const char kX11ProviderEntry[] = "quillmere_x11_provider";

extern "C" {
// Defined by the provider's shared object.
const X11ProviderFunctions* quillmere_x11_provider();
}
