#include "platform/x11/x11_device.h"

#include "platform/x11/x11_desktop_texture.h"
#include "platform/x11/x11_factory.h"

namespace {

// A device on the default screen of DISPLAY: a connection of its own, with
// a factory and adapter behind the device as its parents.
HRESULT OpenDefaultAdapter(ComRef<X11Adapter>* adapter) {
    std::shared_ptr<X11Connection> connection;
    const HRESULT hr = X11Connection::Open(&connection);
    if (FAILED(hr)) return hr;
    const int screen = connection->defaultScreen();
    if (connection->Screen(screen) == nullptr) return DXGI_ERROR_NOT_FOUND;
    ComRef<X11Factory> factory(new X11Factory(std::move(connection)));
    *adapter = ComRef<X11Adapter>(new X11Adapter(factory.get(), screen));
    return S_OK;
}

}  // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    return CreateProviderDevice<X11Adapter, X11StagingTexture, X11DesktopTexture>(
        pAdapter, DriverType, Software, pFeatureLevels, FeatureLevels, SDKVersion, ppDevice, pFeatureLevel,
        ppImmediateContext, OpenDefaultAdapter);
}
