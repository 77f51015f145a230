#pragma once

#include "com_object.h"
#include "com_stubs.h"

namespace standin {

class Texture;

// The immediate context of a device on adapter `adapter`: copies between
// the stand-in's textures of that device's adapter and maps staging textures
// for reading. A texture of another adapter's device is refused, as
// Direct3D refuses resources of another device.
class DeviceContext : public ComObject<ID3D11DeviceContextStubs> {
public:
    DeviceContext(Screen& screen, uint32_t adapter) : ComObject(screen), adapter(adapter) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT destinationIndex, UINT x,
                                                 UINT y, UINT z, ID3D11Resource* source, UINT sourceIndex,
                                                 const D3D11_BOX* box) override;
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT index, D3D11_MAP type, UINT flags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT index) override;
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return D3D11_DEVICE_CONTEXT_IMMEDIATE; }

private:
    void Copy(Texture& destination, UINT x, UINT y, Texture& source, const D3D11_BOX& box);

    uint32_t adapter;
};

}  // namespace standin
