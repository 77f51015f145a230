// dxgi.dll of the stand-in: the DXGI factory, and the device creation that
// d3d11.dll forwards here, so that both DLLs share one scripted screen.
#include <windows.h>

#include "adapter.h"
#include "device.h"
#include "device_context.h"
#include "factory.h"
#include "identity.h"
#include "pin_module.h"

using standin::Screen;

extern "C" {

// The reference made with the new factory is given up after QueryInterface, so on success the
// caller's reference keeps the object alive, and a refused riid lets it go at that Release.
__declspec(dllexport) HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (factory == nullptr) {
        return E_INVALIDARG;
    }
    *factory = nullptr;
    // Get tries the mapping once per process, so a screen that could not be mapped at the first
    // call stays null for later ones.
    Screen* screen = Screen::Get();
    if (screen == nullptr) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    // A counted failure is used up by asking, so the checks that must not spend one come first.
    const HRESULT injected = screen->Injected(standin::Op::CreateFactory);
    if (FAILED(injected)) {
        return injected;
    }
    standin::Factory* object = new standin::Factory(*screen);
    const HRESULT hr = object->QueryInterface(riid, factory);
    object->Release();
    return hr;
}

__declspec(dllexport) HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** factory) {
    return CreateDXGIFactory1(riid, factory);
}

// D3D11CreateDevice as Direct3D 11 checks its arguments: a given adapter
// needs D3D_DRIVER_TYPE_UNKNOWN; none means the first adapter, with a
// hardware driver.
__declspec(dllexport) HRESULT WINAPI StandInCreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType,
                                                         ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                                         ID3D11DeviceContext** context) {
    // Cleared ahead of every return, so a failed call leaves null here and in the context.
    if (device != nullptr) *device = nullptr;
    if (context != nullptr) *context = nullptr;
    Screen* screen = Screen::Get();
    if (screen == nullptr) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    const HRESULT injected = screen->Injected(standin::Op::CreateDevice);
    if (FAILED(injected)) {
        return injected;
    }
    uint32_t index = 0;
    if (adapter != nullptr) {
        // OwnObject returns a reference, so the index is read before it is released.
        standin::Adapter* own = standin::OwnObject<standin::Adapter>(adapter, standin::kAdapterId);
        if (own == nullptr || driverType != D3D_DRIVER_TYPE_UNKNOWN) {
            if (own != nullptr) own->Release();
            return E_INVALIDARG;
        }
        index = own->Index();
        own->Release();
    } else if (driverType != D3D_DRIVER_TYPE_HARDWARE) {
        return E_INVALIDARG;
    } else if (screen->Read(screen->Layout().adapterCount) == 0) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    // Each result is optional; the device and the context are built separately and share the
    // screen and adapter index.
    if (level != nullptr) *level = D3D_FEATURE_LEVEL_11_0;
    if (device != nullptr) *device = new standin::Device(*screen, index);
    if (context != nullptr) *context = new standin::DeviceContext(*screen, index);
    return S_OK;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The address of a function in this DLL tells PinModule which module to pin.
        standin::PinModule(reinterpret_cast<const void*>(&CreateDXGIFactory1));
    }
    return TRUE;
}
