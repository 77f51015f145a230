#pragma once

#include <cstdint>

#include "platform/dxgi.h"

// The seam between the Node.js module and a Linux provider, each built as
// its own shared object beside the module (quillmere-x11.so,
// quillmere-wayland.so). The module loads one with dlopen on first use, so
// that loading the module never needs the provider's libraries: a machine
// without X or without libwayland can still require it.
//
// A provider exports one C function returning this table; the two platform
// functions are the only calls that cross. Everything else travels as
// interfaces (virtual calls) through the objects they hand out.
struct ProviderFunctions {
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
    // Why the last platform function failed on the calling thread, for the
    // module's line; empty when it did not, or when the provider tells its
    // failures in lines of its own.
    const char* (*lastFailure)();
};
