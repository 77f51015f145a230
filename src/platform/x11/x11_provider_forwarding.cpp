// The module's two platform functions: they hand each call to the X11
// provider's shared object, loaded on the first call.
#include "platform/x11/x11_provider_library.h"

namespace {

// Without the provider there is no platform: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND).
constexpr HRESULT kProviderMissing = static_cast<HRESULT>(0x8007007EUL);

}  // namespace

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    const X11ProviderFunctions* provider = X11ProviderLibrary::Instance().Functions();
    if (provider == nullptr) {
        if (factory != nullptr) *factory = nullptr;
        return kProviderMissing;
    }
    return provider->createDXGIFactory1(riid, factory);
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext) {
    const X11ProviderFunctions* provider = X11ProviderLibrary::Instance().Functions();
    if (provider == nullptr) {
        if (device != nullptr) *device = nullptr;
        if (immediateContext != nullptr) *immediateContext = nullptr;
        return kProviderMissing;
    }
    return provider->d3d11CreateDevice(adapter, driverType, software, flags, featureLevels, featureLevelCount,
                                       sdkVersion, device, featureLevel, immediateContext);
}
