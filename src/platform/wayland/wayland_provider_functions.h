#pragma once

#include "platform/dxgi.h"

// The seam between the Node.js module and the Wayland provider, built as
// its own shared object (quillmere-wayland.so) beside the module and opened
// with dlopen on first use, so that the module loads on a machine without
// libwayland.
//
// The provider exports one C function returning this table: the two
// platform functions, and the text of why the last of them failed on the
// calling thread (empty when it did not), for the module's line.
struct WaylandProviderFunctions {
    // Raised whenever this table or the interfaces in platform/dxgi.h change
    // shape, so that a module never drives a provider from another build.
    uint32_t version;
    HRESULT(WINAPI* createDXGIFactory1)(REFIID riid, void** factory);
    HRESULT(WINAPI* d3d11CreateDevice)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                       UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount,
                                       UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                       ID3D11DeviceContext** immediateContext);
    const char* (*lastFailure)();
};

inline constexpr uint32_t kWaylandProviderVersion = 1;
inline constexpr const char kWaylandProviderFile[] = "quillmere-wayland.so";
inline constexpr const char kWaylandProviderEntry[] = "quillmere_wayland_provider";

// Answered by the Wayland provider's adapters only: tells the module which
// provider an adapter it is handed back belongs to.
inline constexpr IID kIID_QuillmereWaylandAdapter = {
    0x6B1D7F0C, 0x2E44, 0x4C1B, {0x9A, 0x31, 0x57, 0x0E, 0x8D, 0x44, 0xA2, 0x19}};

extern "C" {
// Defined by the provider's shared object.
const WaylandProviderFunctions* quillmere_wayland_provider();
}
