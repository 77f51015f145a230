#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/com_ref.h"
#include "platform/common/provider_duplication.h"
#include "platform/portal/portal_connection.h"
#include "platform/portal/portal_desktop_texture.h"

class PortalOutput;

// Duplication of the portal's monitor stream.
//
// Each acquisition takes the frame waiting on the stream (PipeWire's thread
// leaves the newest there), with its VideoDamage as the dirty rectangles,
// or the whole picture without any; cursor metadata becomes the pointer,
// and a buffer that carries only the cursor is a frame with no picture
// (LastPresentTime 0), which moves the pointer and copies nothing.
//
// The frames' transform is the output's rotation, as the first frame gives
// it (or the last known one, when the screen is still); a frame with
// another transform, or a new size agreed (a resize), loses the
// duplication, whose set-up again finds the new ones: a quarter turn may
// take two, the first finding the size, the second the transform. The duplication is lost too when the stream breaks
// (PipeWire restarted, the node gone). When the portal closes the session,
// the user stopped sharing: AcquireNextFrame answers kPortalEndedByUser,
// and the module does not start again on its own.
class PortalDuplication final : public ProviderDuplication {
public:
    // How long a set-up waits for a first frame, which tells the transform.
    static constexpr int64_t kFirstFrameMs = 300;
    // How often a wait for a frame looks at the portal's signals.
    static constexpr int64_t kBusPollMs = 50;

    static HRESULT Create(PortalOutput* output, IUnknown* device, IDXGIOutputDuplication** duplication);

    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;

private:
    PortalDuplication(PortalOutput* output, std::shared_ptr<PortalConnection> connection);
    HRESULT Start();
    HRESULT Lose(HRESULT result, std::string reason);
    HRESULT Check();
    bool Fits(const PortalFrame& frame) const;
    void TakeFrame(PortalFrame frame, DXGI_OUTDUPL_FRAME_INFO* frameInfo);
    void TakeDamage(const PortalFrame& frame);
    void ReportPointer(DXGI_OUTDUPL_FRAME_INFO* frameInfo);

    ComRef<PortalOutput> output_;
    std::shared_ptr<PortalConnection> connection_;
    std::shared_ptr<PortalStream> stream_;
    // The size agreed when the duplication was made: a new one is a resize.
    int32_t formatWidth_ = 0;
    int32_t formatHeight_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t transform_ = 0;
    PortalFrameLayout layout_;
    bool flippedRows_ = false;
    // A frame that came during the set-up, for the first acquisition.
    PortalFrame early_;
    bool earlyHeld_ = false;
    ComRef<PortalDesktopTexture> desktop_;

    PortalCursor cursor_;
    bool cursorMoved_ = false;
    uint64_t reportedShape_ = 0;
    bool shapeFresh_ = false;
    bool pointerReported_ = false;

    HRESULT lost_ = S_OK;
    std::string lossReason_;
};
