#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/common/provider_staging_texture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop_texture.h"
#include "platform/x11/x11_shm_segment.h"

// A CPU-readable texture whose memory is where the server puts the desktop
// image: a shared-memory segment attached once when the texture is made,
// or, without MIT-SHM, memory of its own that plain GetImage replies are
// copied into. Mapping hands out that memory.
//
// The texture keeps its content between copies. When it holds the frame
// before the one being copied, of the same desktop image, a copy asks the
// server only for the rows the new frame's damage touched: one full-width
// image request per band of rows, into the band's place. The first copy,
// and any other, reads the whole output.
class X11StagingTexture final : public ProviderStagingTexture {
public:
    // Accepts what ProviderStagingTexture::CheckDesc does.
    static HRESULT Create(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);

    // How long a copy waits for the server's answers.
    static constexpr int64_t kCopyMs = 250;

    // Reads the desktop image into this texture. A failure leaves the
    // texture unmappable until the next successful copy and tells the
    // source, so that its duplication offers the frame again.
    void CopyFrom(X11DesktopTexture& source);
    HRESULT Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap() { mapped_ = false; }

    bool usesSharedMemory() const { return segment_ != nullptr; }
    // Rows the last copy asked the server for.
    int64_t rowsLastRead() const { return rowsLastRead_; }

private:
    X11StagingTexture(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc);
    size_t bytes() const { return static_cast<size_t>(desc_.Width) * desc_.Height * 4; }
    enum class SharedCopy { Done, Failed, SegmentRefused };
    bool Copy(const X11DesktopTexture& source);
    SharedCopy CopyShared(const X11DesktopTexture& source, const std::vector<RowSpan>& bands);
    bool CopyPlain(const X11DesktopTexture& source, const std::vector<RowSpan>& bands);
    uint8_t* Memory();

    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<X11ShmSegment> segment_;
    std::vector<uint8_t> image_;  // without a segment
    // Whose frame the texture holds: a desktop image's id (0 for none, or
    // after a failed copy) and its frame number.
    int64_t rowsLastRead_ = 0;
    bool copyFailed_ = false;
    bool mapped_ = false;
};
