#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/provider_staging_texture.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_desktop_texture.h"

// A CPU-readable texture of a desktop image's size.
//
// A frame the compositor wrote as B, G, R, X rows top first is read where
// it lies: mapping hands out the frame's own shm buffer, which no copy
// reaches while the frame is held. Any other frame (another byte order,
// rows bottom first, a flipped output) is converted into the texture's own
// memory, only the damaged rows when the texture holds the frame before.
class WaylandStagingTexture final : public ProviderStagingTexture {
public:
    // Accepts what ProviderStagingTexture::CheckDesc does. The texture's
    // memory is the client's own, so the connection is not needed.
    static HRESULT Create(const std::shared_ptr<WaylandConnection>& connection, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);

    // Takes the desktop image's current frame. A frame of another size
    // leaves the texture unmappable until the next copy that fits.
    void CopyFrom(const WaylandDesktopTexture& source);
    HRESULT Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap() { mapped_ = false; }

    // Whether the last copy left the frame in its shm buffer.
    bool readsInPlace() const { return inPlace_ != nullptr; }
    // Rows the last copy converted.
    int64_t rowsLastConverted() const { return rowsLastConverted_; }

private:
    explicit WaylandStagingTexture(const D3D11_TEXTURE2D_DESC& desc) : ProviderStagingTexture(desc) {}
    void Convert(const WaylandShmBuffer& buffer, const WaylandFrameLayout& layout, RowSpan band);
    // The frame read in place, or null when the texture's own memory holds it.
    std::shared_ptr<const WaylandShmBuffer> inPlace_;
    std::vector<uint8_t> image_;
    int64_t rowsLastConverted_ = 0;
    bool copyFailed_ = true;
    bool mapped_ = false;
};
