#include "platform/wayland/wayland_factory.h"

#include "common/com_ref.h"
#include "platform/common/provider_monitor.h"
#include "platform/wayland/wayland_adapter.h"
#include "platform/wayland/wayland_failure.h"

HRESULT WaylandFactory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = nullptr;
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    *adapter = new WaylandAdapter(this);
    return S_OK;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) {
    WaylandFailure().clear();
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    std::shared_ptr<WaylandConnection> connection;
    const HRESULT hr = WaylandConnection::Open(&connection);
    if (FAILED(hr)) return hr;
    ComRef<WaylandFactory> created(new WaylandFactory(std::move(connection)));
    return created->QueryInterface(riid, factory);
}

HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
    return ProviderMonitorDpi(monitor, dpiX, dpiY);
}
