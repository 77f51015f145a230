#pragma once

#include "platform/common/com_object.h"
#include "platform/common/provider_iids.h"

// The immediate context of a provider's device: copies the desktop image
// into a staging texture and maps staging textures for reading. It holds
// nothing itself; the textures hold what they read from.
//
// StagingTexture has CopyFrom(DesktopTexture&), Map(D3D11_MAP,
// D3D11_MAPPED_SUBRESOURCE*) and Unmap().
template <class StagingTexture, class DesktopTexture>
class ProviderDeviceContext final : public ComObject<ID3D11DeviceContext> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == kIID_ID3D11DeviceContext) {
            return Hand(static_cast<ID3D11DeviceContext*>(this), object);
        }
        return E_NOINTERFACE;
    }

    // Like Direct3D's, a copy between resources that do not fit together is
    // silently dropped; the only copy there is here is desktop image ->
    // staging.
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
        auto* staging = dynamic_cast<StagingTexture*>(destination);
        auto* desktop = dynamic_cast<DesktopTexture*>(source);
        if (staging == nullptr || desktop == nullptr) return;
        staging->CopyFrom(*desktop);
    }

    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override {
        auto* staging = dynamic_cast<StagingTexture*>(resource);
        if (staging == nullptr || mapped == nullptr || subresource != 0 || mapFlags != 0) return E_INVALIDARG;
        return staging->Map(mapType, mapped);
    }

    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override {
        auto* staging = dynamic_cast<StagingTexture*>(resource);
        if (staging != nullptr && subresource == 0) staging->Unmap();
    }
};
