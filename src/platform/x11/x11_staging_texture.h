#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/common/provider_staging_texture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop_texture.h"
#include "platform/x11/x11_row_image.h"

// A CPU-readable texture whose memory is where the server puts the desktop
// image (an X11RowImage of the output's size). Mapping hands out that
// memory, or, while other duplications read the same screen, the output's
// part of the screen's shared image (x11_screen_capture.h), which the copy
// brought up to date.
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
    static constexpr int64_t kCopyMs = X11RowImage::kReadMs;

    // Reads the desktop image into this texture. A failure leaves the
    // texture unmappable until the next successful copy and tells the
    // source, so that its duplication offers the frame again.
    void CopyFrom(X11DesktopTexture& source);
    HRESULT Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap();

    bool usesSharedMemory() const { return image_.usesSharedMemory(); }
    // Rows the last copy brought.
    int64_t rowsLastRead() const { return rowsLastRead_; }

private:
    X11StagingTexture(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc);
    size_t bytes() const { return static_cast<size_t>(desc_.Width) * desc_.Height * 4; }
    bool Copy(const X11DesktopTexture& source);

    std::shared_ptr<X11Connection> connection_;
    X11RowImage image_;
    // Set when the last copy came from the screen's shared image.
    X11ScreenCapture::View view_;
    int64_t rowsLastRead_ = 0;
    bool copyFailed_ = false;
    bool mapped_ = false;
};
