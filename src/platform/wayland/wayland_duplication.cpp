#include "platform/wayland/wayland_duplication.h"

#include <algorithm>
#include <utility>

#include "platform/common/provider_iids.h"
#include "platform/wayland/wayland_adapter.h"
#include "platform/wayland/wayland_device.h"
#include "platform/wayland/wayland_failure.h"
#include "platform/wayland/wayland_output.h"
#include "platform/wayland/wayland_screencopy_frame.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

HRESULT WaylandDuplication::Create(WaylandOutput* output, IUnknown* device, IDXGIOutputDuplication** duplication) {
    WaylandFailure().clear();
    if (duplication == nullptr) return E_INVALIDARG;
    *duplication = nullptr;
    auto* ours = dynamic_cast<WaylandDevice*>(device);
    if (ours == nullptr) return E_INVALIDARG;
    // The device's connection carries the capture; the output must be one
    // of its compositor's.
    if (ours->connection() != output->adapter().connection()) return E_INVALIDARG;
    if (ours->connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;

    ComRef<WaylandDuplication> created(new WaylandDuplication(output, ours->connection()));
    const HRESULT hr = created->Start();
    if (FAILED(hr)) return hr;
    *duplication = created.get();
    created->AddRef();
    return S_OK;
}

WaylandDuplication::WaylandDuplication(WaylandOutput* output, std::shared_ptr<WaylandConnection> connection)
    : ProviderDuplication(output),
      output_(ComRef<WaylandOutput>::Share(output)),
      connection_(std::move(connection)),
      info_(output->info()) {
    // A flipped transform mirrors the picture before turning it: back along
    // the same axis, which a quarter turn makes the rows.
    const bool flipped = (info_.transform & 4) != 0;
    const bool sideways = (info_.transform & 1) != 0;
    layout_.mirrored = flipped && !sideways;
    flippedRows_ = flipped && sideways;
}

WaylandDuplication::~WaylandDuplication() {
    capture_.reset();
    if (heartbeat_ != nullptr) wl_callback_destroy(heartbeat_);
    desktop_.Reset();
    buffers_[0].reset();
    buffers_[1].reset();
    if (!connection_->Broken()) wl_display_flush(connection_->display());
}

// Asks for the first frame, which tells the buffers' format and size, makes
// the two buffers and has the frame copied at once.
HRESULT WaylandDuplication::Start() {
    proxy_ = connection_->OutputProxy(info_.global);
    if (proxy_ == nullptr) return WaylandFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the output is gone");
    RequestFrame();
    capture_->AwaitDescription(MonotonicDeadline::In(WaylandConnection::kReplyMs));
    const WaylandScreencopyFrame::State& first = capture_->state();
    if (connection_->Broken()) return WaylandFail(DXGI_ERROR_DEVICE_REMOVED, "the compositor went away");
    if (first.failed) return WaylandFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the compositor refused the frame");
    if (!first.described) {
        return WaylandFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the compositor did not describe the frame within " +
                                                                   std::to_string(WaylandConnection::kReplyMs) + " ms");
    }
    const std::string unusable = capture_->Unusable(&layout_.pixels);
    if (!unusable.empty()) return WaylandFail(DXGI_ERROR_UNSUPPORTED, unusable);
    width_ = first.width;
    height_ = first.height;
    for (auto& buffer : buffers_) {
        buffer = WaylandShmBuffer::Create(connection_, first.format, width_, height_, first.stride);
        if (!buffer) return E_OUTOFMEMORY;
    }
    desktop_ = ComRef<WaylandDesktopTexture>(new WaylandDesktopTexture(width_, height_));
    lastAnswerMs_ = MonotonicDeadline::NowMs();
    return Advance() ? S_OK : DXGI_ERROR_DEVICE_REMOVED;
}

void WaylandDuplication::RequestFrame() {
    capture_.reset();
    capture_ = std::make_unique<WaylandScreencopyFrame>(*connection_, proxy_);
}

bool WaylandDuplication::Lose(std::string reason) {
    if (lossReason_.empty()) lossReason_ = std::move(reason);
    WaylandFailure() = lossReason_;
    return false;
}

// Looks at what the compositor said: whether the output is still there as
// it was, and whether the frame asked for can be copied now. False once
// the duplication is lost.
bool WaylandDuplication::Advance() {
    if (!lossReason_.empty()) return false;
    if (connection_->Broken()) return Lose("the compositor went away");
    WaylandOutputInfo now;
    if (!connection_->FindOutput(info_.global, &now)) return Lose("the output was removed");
    if (now.modeWidth != info_.modeWidth || now.modeHeight != info_.modeHeight || now.transform != info_.transform) {
        return Lose("the output changed its mode");
    }
    const WaylandScreencopyFrame::State& asked = capture_->state();
    if (asked.failed) return Lose("the compositor failed a frame");
    if (asked.described && !asked.copyAsked) {
        const WaylandShmBuffer& buffer = *buffers_[next_];
        if (!asked.shmOffered || !buffer.Fits(asked.format, asked.width, asked.height, asked.stride)) {
            return Lose("the output's frames changed their size or format");
        }
        // The first frame is copied as it is; after it, only a changed one.
        capture_->Copy(buffer, !firstFrame_);
    }
    return true;
}

// A still compositor says nothing at all, so a round trip is asked now and
// then: one left unanswered too long means the compositor is gone (stopped,
// or hung) as surely as a closed socket does.
bool WaylandDuplication::KeepAlive() {
    static const wl_callback_listener answered{[](void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<WaylandDuplication*>(data);
        wl_callback_destroy(callback);
        self->heartbeat_ = nullptr;
        self->lastAnswerMs_ = MonotonicDeadline::NowMs();
    }};
    const int64_t now = MonotonicDeadline::NowMs();
    if (heartbeat_ == nullptr && now - lastAnswerMs_ >= kHeartbeatMs) {
        heartbeat_ = wl_display_sync(connection_->display());
        wl_callback_add_listener(heartbeat_, &answered, this);
        heartbeatSentMs_ = now;
        wl_display_flush(connection_->display());
    }
    if (heartbeat_ != nullptr && now - heartbeatSentMs_ >= kUnresponsiveMs) {
        return Lose("the compositor stopped answering");
    }
    return true;
}

void WaylandDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    *desc = DXGI_OUTDUPL_DESC{};
    desc->ModeDesc.Width = static_cast<UINT>(width_);
    desc->ModeDesc.Height = static_cast<UINT>(height_);
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->Rotation = WaylandOutput::RotationOf(info_.transform);
    desc->DesktopImageInSystemMemory = 1;
}

HRESULT WaylandDuplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                             IDXGIResource** desktopResource) {
    const HRESULT hr = StartAcquiring(frameInfo, desktopResource);
    if (FAILED(hr)) return hr;

    const MonotonicDeadline deadline = AcquireDeadline(timeoutMs);
    while (true) {
        if (!Advance() || !KeepAlive()) return DXGI_ERROR_ACCESS_LOST;
        if (capture_->state().ready) break;
        if (deadline.Passed()) return DXGI_ERROR_WAIT_TIMEOUT;
        // Waking for the heartbeat too, however long the caller would wait.
        connection_->DispatchUntil(deadline.Min(MonotonicDeadline::In(kHeartbeatMs)));
    }
    TakeFrame(frameInfo);
    frameHeld_ = true;
    desktop_->AddRef();
    *desktopResource = desktop_.get();
    return S_OK;
}

// The ready frame becomes the desktop image's, and the next one is asked
// for at once, into the other buffer.
void WaylandDuplication::TakeFrame(DXGI_OUTDUPL_FRAME_INFO* frameInfo) {
    const bool yInverted = (capture_->state().flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    layout_.bottomUp = yInverted != flippedRows_;
    TakeDamage(capture_->state().damage);
    desktop_->NewFrame(buffers_[next_], layout_, dirtyKnown_ ? &dirty_ : nullptr);
    presentTime_ = std::max(presentTime_ + 1, MonotonicDeadline::NowTicks());
    DescribeFrame(frameInfo);
    if (firstFrame_) {
        // No protocol here tells where the pointer is: say once that it is
        // not seen, rather than guess.
        frameInfo->LastMouseUpdateTime.QuadPart = presentTime_;
        frameInfo->PointerPosition.Visible = 0;
    }
    firstFrame_ = false;
    next_ ^= 1;
    RequestFrame();
    SendNextCopy();
}

// The next frame's copy is best asked for at once: damage that comes
// before it is asked for waits for the output's next repaint. The
// compositor describes the frame within a round trip; a short wait for
// that, bounded, and the copy is asked by the next acquisition otherwise.
void WaylandDuplication::SendNextCopy() {
    capture_->AwaitDescription(MonotonicDeadline::In(kDescribeMs));
    Advance();
}

// The frame's damage boxes, clipped to the frame (during a mode change the
// two can disagree) and turned into image coordinates, mirrored as the
// image is for a flipped output. A y-inverted frame's boxes are taken as
// the output's, top first (wlroots sets the flag for its own readback,
// not for the output). The first frame,
// and a frame without boxes, have none: the whole image is read.
void WaylandDuplication::TakeDamage(const std::vector<RECT>& damage) {
    ForgetDirty();
    if (firstFrame_ || damage.empty()) return;
    for (const RECT& box : damage) {
        RECT r{std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, width_),
               std::min<LONG>(box.bottom, height_)};
        if (r.left >= r.right || r.top >= r.bottom) continue;
        if (layout_.mirrored) r = RECT{width_ - r.right, r.top, width_ - r.left, r.bottom};
        if (flippedRows_) r = RECT{r.left, height_ - r.bottom, r.right, height_ - r.top};
        dirty_.push_back(r);
    }
    dirtyKnown_ = !dirty_.empty();
}

// No shape is ever reported (PointerShapeBufferSize stays 0).
HRESULT WaylandDuplication::GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                 DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    if (required == nullptr || info == nullptr || (bufferSize > 0 && shape == nullptr)) return E_INVALIDARG;
    *required = 0;
    *info = DXGI_OUTDUPL_POINTER_SHAPE_INFO{};
    return frameHeld_ ? DXGI_ERROR_NOT_FOUND : DXGI_ERROR_INVALID_CALL;
}
