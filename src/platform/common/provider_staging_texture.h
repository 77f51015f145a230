#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/row_span.h"
#include "platform/common/provider_texture.h"

class ProviderDesktopTexture;

// What every provider's CPU-readable texture has in common: its
// description, and the check of what may be created.
class ProviderStagingTexture : public ProviderTexture {
public:
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

protected:
    explicit ProviderStagingTexture(const D3D11_TEXTURE2D_DESC& desc) : desc_(desc) {}

    // Accepts what the capture needs: one mip level, one array slice,
    // B8G8R8A8, no multisampling, staging usage with CPU read.
    static HRESULT CheckDesc(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData);

    // Bytes of one row, packed.
    size_t pitch() const { return static_cast<size_t>(desc_.Width) * 4; }

    // The rows a copy of `source` must bring: none when the texture
    // already holds this frame (a frame that only moved the pointer), the
    // damaged rows when it holds the one before, every row otherwise.
    std::vector<RowSpan> BandsToRead(const ProviderDesktopTexture& source) const;

    D3D11_TEXTURE2D_DESC desc_;
    // The desktop texture and frame the texture holds; 0: none.
    uint64_t heldSource_ = 0;
    uint64_t heldFrame_ = 0;
};
