/*
 * Checks what staging texture may be created and works out which rows a copy from the desktop
 * texture must bring. The second part compares the source's id and frame number with the ones
 * recorded here, so the record has to match the pixels really held.
 */
#include "platform/common/provider_staging_texture.h"

#include "platform/common/provider_desktop_texture.h"

namespace {

// Direct3D 11's largest 2D texture side.
constexpr UINT kMaxSide = 16384;

bool SupportedDesc(const D3D11_TEXTURE2D_DESC& desc) {
    return desc.Width > 0 && desc.Height > 0 && desc.Width <= kMaxSide && desc.Height <= kMaxSide &&
           desc.MipLevels == 1 && desc.ArraySize == 1 && desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM &&
           desc.SampleDesc.Count == 1 && desc.SampleDesc.Quality == 0 && desc.BindFlags == 0 &&
           desc.MiscFlags == 0;
}

}  // namespace

HRESULT ProviderStagingTexture::CheckDesc(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData) {
    if (!SupportedDesc(desc)) return E_INVALIDARG;
    // Textures the GPU would own, and initial contents, have no use in
    // screen capture and are not provided.
    if (desc.Usage != D3D11_USAGE_STAGING || desc.CPUAccessFlags != D3D11_CPU_ACCESS_READ) return E_NOTIMPL;
    if (initialData != nullptr) return E_NOTIMPL;
    return S_OK;
}

void ProviderStagingTexture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc != nullptr) *desc = desc_;
}

std::vector<RowSpan> ProviderStagingTexture::BandsToRead(const ProviderDesktopTexture& source) const {
    const bool ours = heldSource_ != 0 && heldSource_ == source.id();
    if (ours && heldFrame_ == source.frame()) return {};
    // Damage describes one step only: holding frame 7, a source at frame 8 needs just its rows,
    // but at frame 9 the changes of frame 8 would be lost, so everything is copied.
    if (ours && heldFrame_ + 1 == source.frame() && source.rowsKnown()) return source.rows();
    return {RowSpan{0, static_cast<int32_t>(desc_.Height)}};
}
