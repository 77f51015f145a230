#include "platform/wayland/wayland_device.h"

#include "platform/wayland/wayland_device_context.h"
#include "platform/wayland/wayland_factory.h"
#include "platform/wayland/wayland_failure.h"
#include "platform/wayland/wayland_staging_texture.h"
#include "platform/common/provider_iids.h"

WaylandDevice::WaylandDevice(WaylandAdapter* adapter) : adapter_(ComRef<WaylandAdapter>::Share(adapter)) {}

HRESULT WaylandDevice::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_ID3D11Device) return Hand(static_cast<ID3D11Device*>(this), object);
    if (riid == IID_IDXGIDevice) return Hand(static_cast<IDXGIDevice*>(this), object);
    return E_NOINTERFACE;
}

HRESULT WaylandDevice::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return adapter_->QueryInterface(riid, parent);
}

HRESULT WaylandDevice::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                       ID3D11Texture2D** texture) {
    if (texture == nullptr) return E_INVALIDARG;
    *texture = nullptr;
    if (desc == nullptr) return E_INVALIDARG;
    if (connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
    return WaylandStagingTexture::Create(*desc, initialData, texture);
}

namespace {

bool KnownLevel(D3D_FEATURE_LEVEL level) {
    return level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_10_1;
}

// The first requested feature level that the provider offers; with no list,
// 11_0.
HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
    if (count == 0) {
        *chosen = D3D_FEATURE_LEVEL_11_0;
        return S_OK;
    }
    if (levels == nullptr) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) {
        if (KnownLevel(levels[i])) {
            *chosen = levels[i];
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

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
    if (ppDevice != nullptr) *ppDevice = nullptr;
    if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
    if (SDKVersion != D3D11_SDK_VERSION || Software != nullptr) return E_INVALIDARG;

    // As with Direct3D: an explicit adapter goes with the unknown driver
    // type, no adapter with a concrete one; only "hardware" exists here.
    if (pAdapter != nullptr && DriverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (pAdapter == nullptr && DriverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (pAdapter == nullptr && DriverType != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;

    D3D_FEATURE_LEVEL level{};
    HRESULT hr = ChooseLevel(pFeatureLevels, FeatureLevels, &level);
    if (FAILED(hr)) return hr;

    ComRef<WaylandAdapter> adapter;
    if (pAdapter != nullptr) {
        auto* ours = dynamic_cast<WaylandAdapter*>(pAdapter);
        if (ours == nullptr) return E_INVALIDARG;
        if (ours->connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
        adapter = ComRef<WaylandAdapter>::Share(ours);
    } else {
        hr = OpenDefaultAdapter(&adapter);
        if (FAILED(hr)) return hr;
    }

    if (pFeatureLevel != nullptr) *pFeatureLevel = level;
    if (ppDevice == nullptr && ppImmediateContext == nullptr) return S_FALSE;  // a probe: nothing to hand out
    ComRef<WaylandDevice> device(new WaylandDevice(adapter.get()));
    if (ppImmediateContext != nullptr) *ppImmediateContext = new WaylandDeviceContext();
    if (ppDevice != nullptr) {
        device->AddRef();
        *ppDevice = device.get();
    }
    return S_OK;
}
