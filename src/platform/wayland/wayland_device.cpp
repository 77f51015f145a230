#include "platform/wayland/wayland_device.h"

#include "platform/wayland/wayland_desktop_texture.h"
#include "platform/wayland/wayland_factory.h"
#include "platform/wayland/wayland_failure.h"

namespace {

// A device on the compositor: a connection of its own, with a factory and
// adapter behind the device as its parents.
HRESULT OpenDefaultAdapter(ComRef<WaylandAdapter>* adapter) {
    std::shared_ptr<WaylandConnection> connection;
    const HRESULT hr = WaylandConnection::Open(&connection);
    if (FAILED(hr)) return hr;
    ComRef<WaylandFactory> factory(new WaylandFactory(std::move(connection)));
    *adapter = ComRef<WaylandAdapter>(new WaylandAdapter(factory.get()));
    return S_OK;
}

}  // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    WaylandFailure().clear();
    return CreateProviderDevice<WaylandAdapter, WaylandStagingTexture, WaylandDesktopTexture>(
        pAdapter, DriverType, Software, pFeatureLevels, FeatureLevels, SDKVersion, ppDevice, pFeatureLevel,
        ppImmediateContext, OpenDefaultAdapter);
}
