#include "platform/x11/x11_factory.h"

#include "platform/x11/x11_adapter.h"
#include "platform/x11/x11_iids.h"

HRESULT X11Factory::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_IDXGIFactory || riid == IID_IDXGIFactory1) {
        return Hand(static_cast<IDXGIFactory1*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT X11Factory::GetParent(REFIID, void** parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    return E_NOINTERFACE;
}

HRESULT X11Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (index >= static_cast<UINT>(connection_->screenCount())) return DXGI_ERROR_NOT_FOUND;
    *adapter = new X11Adapter(this, static_cast<int>(index));
    return S_OK;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    std::shared_ptr<X11Connection> connection;
    const HRESULT hr = X11Connection::Open(&connection);
    if (FAILED(hr)) return hr;
    X11Factory* created = new X11Factory(std::move(connection));
    const HRESULT query = created->QueryInterface(riid, factory);
    created->Release();
    return query;
}
