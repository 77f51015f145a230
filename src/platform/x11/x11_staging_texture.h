#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/x11/com_object.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_shm_segment.h"

class X11DesktopTexture;

// A CPU-readable texture whose memory is where the server puts the desktop
// image: a shared-memory segment attached once when the texture is made,
// or, without MIT-SHM, the reply of a plain GetImage, kept as it came. A
// copy into it is exactly one image request for the output's rectangle and
// mapping it hands out that memory; no other copy is made.
class X11StagingTexture final : public ComObject<ID3D11Texture2D, IDXGIResource> {
public:
    // Accepts what the capture needs: one mip level, one array slice,
    // B8G8R8A8, no multisampling, staging usage with CPU read.
    static HRESULT Create(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    // Reads the desktop image into this texture. A failure leaves the
    // texture unmappable until the next successful copy and tells the
    // source, so that its duplication offers the frame again.
    void CopyFrom(X11DesktopTexture& source);
    HRESULT Map(D3D11_MAP mapType, D3D11_MAPPED_SUBRESOURCE* mapped);
    void Unmap() { mapped_ = false; }

    bool usesSharedMemory() const { return segment_ != nullptr; }

private:
    struct FreeReply {
        void operator()(xcb_get_image_reply_t* reply) const { std::free(reply); }
    };

    X11StagingTexture(std::shared_ptr<X11Connection> connection, const D3D11_TEXTURE2D_DESC& desc);
    size_t bytes() const { return static_cast<size_t>(desc_.Width) * desc_.Height * 4; }
    enum class SharedCopy { Done, Failed, SegmentRefused };
    SharedCopy CopyShared(const X11DesktopTexture& source);
    bool CopyPlain(const X11DesktopTexture& source);
    uint8_t* Memory();

    std::shared_ptr<X11Connection> connection_;
    D3D11_TEXTURE2D_DESC desc_;
    std::unique_ptr<X11ShmSegment> segment_;
    std::unique_ptr<xcb_get_image_reply_t, FreeReply> reply_;
    std::vector<uint8_t> blank_;  // what a map shows before any copy, without a segment
    bool copyFailed_ = false;
    bool mapped_ = false;
};
