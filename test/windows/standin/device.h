/*
 * Declares the device, one COM object with two interface bases that share a single reference
 * count. It holds only an adapter index, not an Adapter, so GetParent and GetAdapter build a fresh
 * adapter object on each call.
 */
#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

// A Direct3D 11 device on one scripted adapter; also its IDXGIDevice.
class Device : public ComObject<ID3D11DeviceStubs, IDXGIDeviceStubs> {
public:
    Device(Screen& screen, uint32_t adapter);

    uint32_t AdapterIndex() const { return adapter; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                              ID3D11Texture2D** texture) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }

private:
    // Fixed at construction and passed on to each texture the device creates, which ties them to
    // this adapter.
    uint32_t adapter;
};

}  // namespace standin
