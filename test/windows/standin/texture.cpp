/*
 * Holds a texture's pixels in ordinary memory and answers for it under both its Direct3D and its
 * DXGI interfaces.
 */
#include "texture.h"

#include "identity.h"

namespace standin {

// The pitch is widened first, so that the size is not computed in 32 bits.
Texture::Texture(Screen& screen, uint32_t adapter, const D3D11_TEXTURE2D_DESC& desc, uint32_t rowPitch)
    : ComObject(screen), adapter(adapter), desc(desc), rowPitch(rowPitch), pixels(static_cast<size_t>(rowPitch) * desc.Height) {}

HRESULT Texture::QueryInterface(REFIID riid, void** out) {
    if (riid == kTextureId) {
        return Hand(this, out);
    }
    // IUnknown is answered through this base alone, as COM identity requires one pointer per
    // object.
    if (IsOneOf(riid, {__uuidof(ID3D11Texture2D), __uuidof(ID3D11Resource), __uuidof(ID3D11DeviceChild),
                       __uuidof(IUnknown)})) {
        return Hand(static_cast<ID3D11Texture2D*>(this), out);
    }
    if (IsOneOf(riid, {__uuidof(IDXGIResource), __uuidof(IDXGIDeviceSubObject), __uuidof(IDXGIObject)})) {
        return Hand(static_cast<IDXGIResource*>(this), out);
    }
    return Refuse(out);
}

void Texture::GetDesc(D3D11_TEXTURE2D_DESC* out) {
    if (out != nullptr) {
        *out = desc;
    }
}

}  // namespace standin
