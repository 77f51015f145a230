#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/provider_staging_texture.h"
#include "platform/portal/portal_connection.h"
#include "platform/portal/portal_desktop_texture.h"

// A CPU-readable texture of a desktop image's size.
//
// A frame of B, G, R, X rows top first is read where it lies: mapping
// hands out the PipeWire buffer itself, held off PipeWire's thread (its
// lock) until unmapped, so that no renegotiation unmaps it mid-read. Any
// other frame (red and blue swapped, a flipped output) is converted into
// the texture's own memory, only the damaged rows when the texture holds
// the frame before.
class PortalStagingTexture final : public ProviderStagingTexture {
public:
    static HRESULT Create(const std::shared_ptr<PortalConnection>& connection, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);
    ~PortalStagingTexture() override;

    void CopyFrom(const PortalDesktopTexture& source);
    HRESULT Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap();

private:
    explicit PortalStagingTexture(const D3D11_TEXTURE2D_DESC& desc) : ProviderStagingTexture(desc) {}
    void Convert(const PortalPicture& picture, const PortalFrameLayout& layout, RowSpan band);

    // The frame read in place, or null when the texture's own memory holds it.
    std::shared_ptr<PortalBuffer> inPlace_;
    std::vector<uint8_t> image_;
    bool copyFailed_ = true;
    bool mapped_ = false;
    // The stream whose lock a mapping in place holds, and the buffer it reads.
    PortalStream* locked_ = nullptr;
    pw_buffer* lockedBuffer_ = nullptr;
};
