#include "device_context.h"

#include <algorithm>
#include <cstring>

#include "hdr_image.h"
#include "identity.h"
#include "texture.h"

namespace standin {
namespace {

// Both resources as the stand-in's textures, or nothing (and the call is
// counted as out of order, as the runtime's debug layer would report it).
struct TexturePair {
    Texture* destination = nullptr;
    Texture* source = nullptr;
    // Drops the references that OwnObject gave, on the early returns too. A copy of the pair would
    // release them twice, so keep it a local built in place.
    ~TexturePair() {
        if (destination != nullptr) destination->Release();
        if (source != nullptr) source->Release();
    }
    // One texture as both source and destination is refused; Copy uses memcpy, which must not be
    // given overlapping rows.
    bool Valid() const { return destination != nullptr && source != nullptr && destination != source; }
};

}  // namespace

HRESULT DeviceContext::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(ID3D11DeviceContext), __uuidof(ID3D11DeviceChild), __uuidof(IUnknown)})) {
        return Hand(static_cast<ID3D11DeviceContext*>(this), out);
    }
    return Refuse(out);
}

void DeviceContext::Copy(Texture& destination, UINT x, UINT y, Texture& source, const D3D11_BOX& box) {
    const D3D11_TEXTURE2D_DESC& to = destination.Desc();
    const D3D11_TEXTURE2D_DESC& from = source.Desc();
    // The empty or inverted box is ruled out before its width and height are subtracted, as the
    // unsigned differences would wrap. At x = 600 in a texture 640 wide, a box 40 wide just fits
    // and one of 41 is refused.
    if (destination.Adapter() != adapter || source.Adapter() != adapter || destination.mapped ||
        to.Format != from.Format || box.right > from.Width || box.bottom > from.Height || box.left >= box.right ||
        box.top >= box.bottom || x + (box.right - box.left) > to.Width || y + (box.bottom - box.top) > to.Height) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return;
    }
    const size_t pixelBytes = PixelBytes(from.Format);
    const size_t bytes = static_cast<size_t>(box.right - box.left) * pixelBytes;
    // Goes row by row because the two textures may have different pitches. With box.top 10 and y
    // 5, source row 12 lands in row 7.
    for (UINT row = box.top; row < box.bottom; ++row) {
        std::memcpy(destination.Row(y + row - box.top) + static_cast<size_t>(x) * pixelBytes,
                    source.Row(row) + static_cast<size_t>(box.left) * pixelBytes, bytes);
    }
}

void DeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    TexturePair pair{OwnObject<Texture>(destination, kTextureId), OwnObject<Texture>(source, kTextureId)};
    // Only the sizes are compared here; adapter, format and the mapped state are left to Copy.
    if (!pair.Valid() || pair.destination->Desc().Width != pair.source->Desc().Width ||
        pair.destination->Desc().Height != pair.source->Desc().Height) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return;
    }
    const D3D11_BOX whole{0, 0, 0, pair.source->Desc().Width, pair.source->Desc().Height, 1};
    Copy(*pair.destination, 0, 0, *pair.source, whole);
}

void DeviceContext::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationIndex, UINT x, UINT y, UINT,
                                          ID3D11Resource* source, UINT sourceIndex, const D3D11_BOX* box) {
    TexturePair pair{OwnObject<Texture>(destination, kTextureId), OwnObject<Texture>(source, kTextureId)};
    if (!pair.Valid() || destinationIndex != 0 || sourceIndex != 0) {
        screen.Count(screen.Layout().counters.invalidCalls);
        return;
    }
    const D3D11_BOX whole{0, 0, 0, pair.source->Desc().Width, pair.source->Desc().Height, 1};
    Copy(*pair.destination, x, y, *pair.source, box != nullptr ? *box : whole);
}

HRESULT DeviceContext::Map(ID3D11Resource* resource, UINT index, D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (mapped == nullptr) {
        return E_INVALIDARG;
    }
    *mapped = {};
    // Takes a reference for the length of this call, released at the end whatever the result.
    Texture* texture = OwnObject<Texture>(resource, kTextureId);
    if (texture == nullptr) {
        return E_INVALIDARG;
    }
    // A scripted failure skips the checks below, so it is not counted as an invalid call as well.
    HRESULT hr = screen.Injected(Op::Map);
    if (SUCCEEDED(hr) && (texture->Adapter() != adapter || texture->mapped || index != 0 || type != D3D11_MAP_READ ||
                          texture->Desc().Usage != D3D11_USAGE_STAGING)) {
        screen.Count(screen.Layout().counters.invalidCalls);
        hr = E_INVALIDARG;
    }
    if (SUCCEEDED(hr)) {
        // Stays set until Unmap, so a second Map in between fails. pData points into the texture
        // itself, which the caller must therefore keep alive while reading.
        texture->mapped = true;
        mapped->pData = texture->Row(0);
        mapped->RowPitch = texture->RowPitch();
        mapped->DepthPitch = texture->RowPitch() * texture->Desc().Height;
        screen.Count(screen.Layout().counters.maps);
    }
    texture->Release();
    return hr;
}

void DeviceContext::Unmap(ID3D11Resource* resource, UINT index) {
    Texture* texture = OwnObject<Texture>(resource, kTextureId);
    if (texture == nullptr) {
        return;
    }
    if (!texture->mapped || index != 0) {
        screen.Count(screen.Layout().counters.invalidCalls);
    }
    texture->mapped = false;
    texture->Release();
}

}  // namespace standin
