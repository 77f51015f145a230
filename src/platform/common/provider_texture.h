#pragma once

#include "platform/common/com_object.h"

// What every texture of a provider answers to: ID3D11Texture2D and
// IDXGIResource, with no parent.
class ProviderTexture : public ComObject<ID3D11Texture2D, IDXGIResource> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
};
