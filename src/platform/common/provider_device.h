#pragma once

#include <memory>

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/common/provider_device_context.h"
#include "platform/common/provider_iids.h"

// A Direct3D 11 device over one provider's adapter: the connection that
// capture runs on. Textures it creates live in client memory.
//
// Adapter has connection() (a shared_ptr to a connection with Broken());
// StagingTexture has Create(connection, desc, initialData, texture).
template <class Adapter, class StagingTexture>
class ProviderDevice final : public ComObject<ID3D11Device, IDXGIDevice> {
public:
    // Takes a reference on `adapter`, its parent.
    explicit ProviderDevice(Adapter* adapter) : adapter_(ComRef<Adapter>::Share(adapter)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == kIID_ID3D11Device) return Hand(static_cast<ID3D11Device*>(this), object);
        if (riid == IID_IDXGIDevice) return Hand(static_cast<IDXGIDevice*>(this), object);
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        if (parent == nullptr) return E_POINTER;
        return adapter_->QueryInterface(riid, parent);
    }

    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override {
        if (texture == nullptr) return E_INVALIDARG;
        *texture = nullptr;
        if (desc == nullptr) return E_INVALIDARG;
        if (connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
        return StagingTexture::Create(connection(), *desc, initialData, texture);
    }

    Adapter& adapter() const { return *adapter_.get(); }
    const auto& connection() const { return adapter_->connection(); }

private:
    ComRef<Adapter> adapter_;
};

// D3D11CreateDevice's own checks of its arguments, as Direct3D makes them,
// and the feature level it grants: the first requested that a provider
// offers (11_0 or 10_1), with no list 11_0.
HRESULT CheckDeviceRequest(bool withAdapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                           const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                           D3D_FEATURE_LEVEL* level);

// D3D11CreateDevice over a provider: on `pAdapter` when it is one of the
// provider's adapters, else on the one `openDefaultAdapter` opens (a
// connection of its own, with a factory and adapter behind the device as
// its parents).
template <class Adapter, class StagingTexture, class DesktopTexture>
HRESULT CreateProviderDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                             const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                             ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                             ID3D11DeviceContext** ppImmediateContext,
                             HRESULT (*openDefaultAdapter)(ComRef<Adapter>*)) {
    if (ppDevice != nullptr) *ppDevice = nullptr;
    if (ppImmediateContext != nullptr) *ppImmediateContext = nullptr;
    D3D_FEATURE_LEVEL level{};
    HRESULT hr = CheckDeviceRequest(pAdapter != nullptr, driverType, software, levels, levelCount, sdkVersion, &level);
    if (FAILED(hr)) return hr;

    ComRef<Adapter> adapter;
    if (pAdapter != nullptr) {
        auto* ours = dynamic_cast<Adapter*>(pAdapter);
        if (ours == nullptr) return E_INVALIDARG;
        if (ours->connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;
        adapter = ComRef<Adapter>::Share(ours);
    } else {
        hr = openDefaultAdapter(&adapter);
        if (FAILED(hr)) return hr;
    }

    if (pFeatureLevel != nullptr) *pFeatureLevel = level;
    if (ppDevice == nullptr && ppImmediateContext == nullptr) return S_FALSE;  // a probe: nothing to hand out
    ComRef<ProviderDevice<Adapter, StagingTexture>> device(new ProviderDevice<Adapter, StagingTexture>(adapter.get()));
    if (ppImmediateContext != nullptr) {
        *ppImmediateContext = new ProviderDeviceContext<StagingTexture, DesktopTexture>();
    }
    if (ppDevice != nullptr) {
        device->AddRef();
        *ppDevice = device.get();
    }
    return S_OK;
}
