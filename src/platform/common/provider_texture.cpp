/*
 * Answers interface queries for an object that is both a Direct3D texture and a DXGI resource, and
 * reports no parent.
 */
#include "platform/common/provider_texture.h"

#include "platform/common/provider_iids.h"

HRESULT ProviderTexture::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Both bases contain an IUnknown, so that query must keep giving the same one: COM compares
    // these pointers to tell objects apart.
    if (riid == IID_IUnknown || riid == IID_ID3D11Texture2D) return Hand(static_cast<ID3D11Texture2D*>(this), object);
    if (riid == kIID_IDXGIResource) return Hand(static_cast<IDXGIResource*>(this), object);
    return E_NOINTERFACE;
}

HRESULT ProviderTexture::GetParent(REFIID, void** parent) {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    return E_NOINTERFACE;
}
