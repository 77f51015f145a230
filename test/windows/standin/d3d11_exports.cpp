// d3d11.dll of the stand-in: device creation, done by the stand-in's
// dxgi.dll, which owns the scripted screen.
#include <windows.h>
#include <d3d11.h>

#include "pin_module.h"

extern "C" {

__declspec(dllimport) HRESULT WINAPI StandInCreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                                         ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                                         ID3D11DeviceContext** context);

__declspec(dllexport) HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                                       HMODULE software, UINT flags,
                                                       const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                                       UINT sdkVersion, ID3D11Device** device,
                                                       D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) {
    // Flags and feature levels change nothing for a copy of the desktop.
    (void)flags;
    (void)levels;
    (void)levelCount;
    if (software != nullptr || sdkVersion != D3D11_SDK_VERSION) {
        return E_INVALIDARG;
    }
    return StandInCreateDevice(adapter, driverType, device, level, context);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        standin::PinModule(reinterpret_cast<const void*>(&D3D11CreateDevice));
    }
    return TRUE;
}
