#pragma once

#include "platform/common/com_object.h"

// The immediate context of a device: copies the desktop image into a
// staging texture and maps staging textures for reading. It holds nothing
// itself; the textures hold their connection.
class X11DeviceContext final : public ComObject<ID3D11DeviceContext> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
};
