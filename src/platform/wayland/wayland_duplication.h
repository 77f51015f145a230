#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/com_ref.h"
#include "platform/common/provider_duplication.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_desktop_texture.h"
#include "platform/wayland/wayland_shm_buffer.h"

class WaylandOutput;
class WaylandScreencopyFrame;

// Duplication of one output through wlr-screencopy.
//
// One screencopy frame is always asked for ahead: as soon as a frame is
// ready, the next is requested into the other of two shm buffers, so the
// compositor writes one while the capture reads the other. The first frame
// is copied at once; each later one with copy_with_damage, which the
// compositor answers only once the output changed, with boxes around what
// changed: those are the frame's dirty rectangles, and a still screen costs
// neither side anything. The boxes only say which rows to read; whether a
// tile changed is for the capture to find out (a compositor may report
// the whole output for a frame whose pixels did not change).
//
// The output is lost when the compositor goes away, the output is removed
// or changes its mode (the buffers no longer fit), a frame fails, or the
// compositor leaves a round trip unanswered for kUnresponsiveMs. No wait
// goes past its deadline: AcquireNextFrame returns within its timeout.
//
// Frames carry no pointer (overlay_cursor 0), and wlr-screencopy tells
// nothing of where the pointer is: the pointer is reported once, invisible.
class WaylandDuplication final : public ProviderDuplication {
public:
    // A compositor that leaves a round trip unanswered this long is gone.
    static constexpr int64_t kUnresponsiveMs = 3000;
    // How often a still compositor is asked for a round trip.
    static constexpr int64_t kHeartbeatMs = 1000;
    // How long a frame's acquisition waits for the next frame's description.
    static constexpr int64_t kDescribeMs = 5;

    static HRESULT Create(WaylandOutput* output, IUnknown* device, IDXGIOutputDuplication** duplication);
    ~WaylandDuplication() override;

    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;

    // Why the duplication was lost, in words; empty while it is not.
    const std::string& lossReason() const { return lossReason_; }

private:
    WaylandDuplication(WaylandOutput* output, std::shared_ptr<WaylandConnection> connection);
    HRESULT Start();
    void RequestFrame();
    bool Advance();
    bool KeepAlive();
    bool Lose(std::string reason);
    void TakeFrame(DXGI_OUTDUPL_FRAME_INFO* frameInfo);
    void SendNextCopy();
    void TakeDamage(const std::vector<RECT>& damage);

    ComRef<WaylandOutput> output_;
    std::shared_ptr<WaylandConnection> connection_;
    WaylandOutputInfo info_;
    wl_output* proxy_ = nullptr;
    WaylandFrameLayout layout_;
    // The output's transform flips its rows (a flipped quarter turn).
    bool flippedRows_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::shared_ptr<WaylandShmBuffer> buffers_[2];
    // The frame asked for, copying (or to copy) into buffers_[next_].
    std::unique_ptr<WaylandScreencopyFrame> capture_;
    int next_ = 0;
    ComRef<WaylandDesktopTexture> desktop_;

    wl_callback* heartbeat_ = nullptr;
    int64_t heartbeatSentMs_ = 0;
    int64_t lastAnswerMs_ = 0;

    std::string lossReason_;
};
