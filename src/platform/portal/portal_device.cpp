/*
 * Creates the Direct3D device by giving the shared provider code the portal's adapter and texture
 * types, plus a function that opens an adapter on the live connection.
 */
#include "platform/portal/portal_device.h"

#include "platform/portal/portal_desktop_texture.h"
#include "platform/portal/portal_factory.h"
#include "platform/portal/portal_failure.h"

namespace {

// A device on the portal: the live session (or a new one), with a factory
// and adapter behind the device as its parents.
HRESULT OpenDefaultAdapter(ComRef<PortalAdapter>* adapter) {
    std::shared_ptr<PortalConnection> connection;
    const HRESULT hr = PortalConnection::Open(&connection);
    if (FAILED(hr)) return hr;
    // The local reference to the factory goes at return; the adapter's own reference then keeps
    // the factory, and through it the connection, alive.
    ComRef<PortalFactory> factory(new PortalFactory(std::move(connection)));
    *adapter = ComRef<PortalAdapter>(new PortalAdapter(factory.get()));
    return S_OK;
}

}  // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    // Cleared before anything can fail, so a reason left by an earlier call is not taken for this
    // one's.
    PortalFailure().clear();
    return CreateProviderDevice<PortalAdapter, PortalStagingTexture, PortalDesktopTexture>(
        pAdapter, DriverType, Software, pFeatureLevels, FeatureLevels, SDKVersion, ppDevice, pFeatureLevel,
        ppImmediateContext, OpenDefaultAdapter);
}
