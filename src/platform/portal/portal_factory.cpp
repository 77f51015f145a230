/*
 * Opens or joins the live connection and puts a factory on it, from which adapters are listed.
 */
#include "platform/portal/portal_factory.h"

#include "common/com_ref.h"
#include "platform/portal/portal_adapter.h"
#include "platform/portal/portal_failure.h"

HRESULT PortalFactory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    *adapter = new PortalAdapter(this);
    return S_OK;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    PortalFailure().clear();
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    std::shared_ptr<PortalConnection> connection;
    const HRESULT hr = PortalConnection::Open(&connection);
    if (FAILED(hr)) return hr;
    ComRef<PortalFactory> created(new PortalFactory(std::move(connection)));
    // The caller's reference comes from here; if the id is refused, the local one was the last and
    // the factory goes.
    return created->QueryInterface(riid, factory);
}
