// The module's two platform functions on Linux: each hands its call to the
// provider chosen for it (platform/provider_choice.h), whose shared object
// is loaded on first use.
#include "platform/common/provider_monitor.h"
#include "platform/provider_choice.h"
#include "platform/portal/portal_provider_library.h"
#include "platform/wayland/wayland_provider_library.h"
#include "platform/x11/x11_provider_library.h"

namespace {

// Whether `adapter` was made by the provider whose adapters answer `iid`:
// a device on a given adapter is made by the provider that made the
// adapter.
bool IsAdapterOf(IDXGIAdapter* adapter, REFIID iid) {
    void* ours = nullptr;
    if (FAILED(adapter->QueryInterface(iid, &ours)) || ours == nullptr) return false;
    static_cast<IUnknown*>(ours)->Release();
    return true;
}

}  // namespace

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    return ProviderChoice::Instance().Run(
        [&](const ProviderFunctions& provider) { return provider.createDXGIFactory1(riid, factory); },
        [&] {
            if (factory != nullptr) *factory = nullptr;
        });
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext) {
    const auto on = [&](const ProviderFunctions& provider) {
        return provider.d3d11CreateDevice(adapter, driverType, software, flags, featureLevels, featureLevelCount,
                                          sdkVersion, device, featureLevel, immediateContext);
    };
    const auto clear = [&] {
        if (device != nullptr) *device = nullptr;
        if (immediateContext != nullptr) *immediateContext = nullptr;
    };
    if (adapter == nullptr) return ProviderChoice::Instance().Run(on, clear);
    // Continues a set-up whose factory was made already: no new choice.
    if (IsAdapterOf(adapter, kIID_QuillmereWaylandAdapter)) return on(*WaylandProviderLibrary::Instance().Functions());
    if (IsAdapterOf(adapter, kIID_QuillmerePortalAdapter)) return on(*PortalProviderLibrary::Instance().Functions());
    const ProviderFunctions* x11 = X11ProviderLibrary::Instance().Functions();
    if (x11 == nullptr) {
        clear();
        return static_cast<HRESULT>(0x8007007EUL);  // the provider's shared object is missing
    }
    return on(*x11);
}

// Every provider's Monitor handles carry their DPI (platform/common/
// provider_monitor.h): no provider need be asked.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
    return ProviderMonitorDpi(monitor, dpiX, dpiY);
}
