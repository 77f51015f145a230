/*
 * Turns the stream's frames and cursor updates into DXGI desktop duplication. Create checks that
 * device and output share a connection, and Start settles size and transform before the first
 * acquisition. AcquireNextFrame then loops over Check, the stream's newest frame and the cursor
 * until there is something to report, and fills the frame information from it. A loss is final for
 * the object: later acquisitions get the same result, and the caller has to create a new
 * duplication.
 */
#include "platform/portal/portal_duplication.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/portal/portal_device.h"
#include "platform/portal/portal_failure.h"
#include "platform/portal/portal_output.h"

namespace {

// The transform a still screen's first set-up assumes: the one seen last.
std::atomic<uint32_t>& LastTransform() {
    static std::atomic<uint32_t> transform{0};
    return transform;
}

}  // namespace

HRESULT PortalDuplication::Create(PortalOutput* output, IUnknown* device, IDXGIOutputDuplication** duplication) {
    PortalFailure().clear();
    if (duplication == nullptr) return E_INVALIDARG;
    *duplication = nullptr;
    auto* ours = dynamic_cast<PortalDevice*>(device);
    if (ours == nullptr) return E_INVALIDARG;
    // Compares the connection objects themselves: a device on another session would have a
    // different stream from the output's.
    if (ours->connection() != output->adapter().connection()) return E_INVALIDARG;
    // Asked before Broken(), which is also true for a closed session and would hide that the user
    // ended it.
    if (ours->connection()->ClosedByPortal()) return PortalFail(kPortalEndedByUser, "the portal closed the session");
    if (ours->connection()->Broken()) return DXGI_ERROR_DEVICE_REMOVED;

    ComRef<PortalDuplication> created(new PortalDuplication(output, ours->connection()));
    const HRESULT hr = created->Start();
    if (FAILED(hr)) return hr;
    *duplication = created.get();
    // The local reference is dropped at return, so the caller needs one of its own.
    created->AddRef();
    return S_OK;
}

PortalDuplication::PortalDuplication(PortalOutput* output, std::shared_ptr<PortalConnection> connection)
    : ProviderDuplication(output),
      output_(ComRef<PortalOutput>::Share(output)),
      connection_(std::move(connection)),
      stream_(connection_->stream()) {}

HRESULT PortalDuplication::Start() {
    // The agreed size is kept apart from the picture's, which may replace width_ and height_
    // below: Check compares the first, Fits the second.
    stream_->Size(&formatWidth_, &formatHeight_);
    width_ = formatWidth_;
    height_ = formatHeight_;
    transform_ = LastTransform().load();
    const MonotonicDeadline deadline = MonotonicDeadline::In(kFirstFrameMs);
    while (!earlyHeld_ && !deadline.Passed() && !stream_->Broken()) {
        stream_->Wait(deadline);
        earlyHeld_ = stream_->TakeFrame(&early_);
    }
    if (earlyHeld_) {
        width_ = early_.buffer->picture.width;
        height_ = early_.buffer->picture.height;
        transform_ = early_.buffer->picture.transform;
        LastTransform() = transform_;
    }
    // Tested even when a frame was caught, since no more would follow it.
    if (stream_->Broken()) return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, stream_->BrokenReason());
    if (width_ <= 0 || height_ <= 0) return PortalFail(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "the stream has no size");
    // A flipped transform mirrors the picture before turning it: back along
    // the same axis, which a quarter turn makes the rows.
    const bool flipped = (transform_ & 4) != 0;
    const bool sideways = (transform_ & 1) != 0;
    layout_.mirrored = flipped && !sideways;
    flippedRows_ = flipped && sideways;
    layout_.bottomUp = flippedRows_;
    desktop_ = ComRef<PortalDesktopTexture>(new PortalDesktopTexture(width_, height_));
    return S_OK;
}

HRESULT PortalDuplication::Lose(HRESULT result, std::string reason) {
    // The first loss wins; a later one changes neither the result nor the reason.
    if (SUCCEEDED(lost_)) {
        lost_ = result;
        lossReason_ = std::move(reason);
    }
    PortalFailure() = lossReason_;
    return lost_;
}

// S_OK while frames can still come.
HRESULT PortalDuplication::Check() {
    if (FAILED(lost_)) return lost_;
    if (connection_->ClosedByPortal()) return Lose(kPortalEndedByUser, "the portal closed the session");
    if (stream_->Broken()) return Lose(DXGI_ERROR_ACCESS_LOST, stream_->BrokenReason());
    int32_t width = 0;
    int32_t height = 0;
    stream_->Size(&width, &height);
    if (width != formatWidth_ || height != formatHeight_) {
        return Lose(DXGI_ERROR_ACCESS_LOST, "the stream changed its size");
    }
    return S_OK;
}

bool PortalDuplication::Fits(const PortalFrame& frame) const {
    const PortalPicture& picture = frame.buffer->picture;
    return picture.width == width_ && picture.height == height_ && picture.transform == transform_;
}

void PortalDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    *desc = DXGI_OUTDUPL_DESC{};
    // The size is that of the picture as streamed, not turned; Rotation tells the caller the turn.
    desc->ModeDesc.Width = static_cast<UINT>(width_);
    desc->ModeDesc.Height = static_cast<UINT>(height_);
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->Rotation = PortalOutput::RotationOf(transform_);
    desc->DesktopImageInSystemMemory = 1;
}

HRESULT PortalDuplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                            IDXGIResource** desktopResource) {
    HRESULT hr = StartAcquiring(frameInfo, desktopResource);
    if (FAILED(hr)) return hr;
    const MonotonicDeadline deadline = AcquireDeadline(timeoutMs);
    PortalFrame frame;
    bool framed = false;
    while (true) {
        // Runs before a frame is taken, so even a frame held from the set-up is not delivered
        // after a loss.
        hr = Check();
        if (FAILED(hr)) return hr;
        if (earlyHeld_) {
            frame = std::move(early_);
            earlyHeld_ = false;
            framed = true;
        } else {
            framed = stream_->TakeFrame(&frame);
        }
        if (framed && !Fits(frame)) {
            const PortalPicture& p = frame.buffer->picture;
            // Remembered before giving up, so the next set-up starts with the right transform even
            // if no frame reaches it in time.
            LastTransform() = p.transform;
            return Lose(DXGI_ERROR_ACCESS_LOST, p.transform != transform_ ? "the stream's transform changed"
                                                                          : "the stream changed its size");
        }
        if (stream_->TakeCursor(&cursor_)) cursorMoved_ = true;
        // Stays set until GetFramePointerShape has copied the shape, so a caller that skips it is
        // told again with a later frame.
        if (cursor_.shapeSerial != reportedShape_ && !cursor_.bgra.empty()) shapeFresh_ = true;
        // A cursor alone is a frame once the first picture came.
        if (framed || (cursorMoved_ && !firstFrame_)) break;
        // Tested after the stream was looked at, so a frame already waiting is returned even with
        // a timeout of 0.
        if (deadline.Passed()) return DXGI_ERROR_WAIT_TIMEOUT;
        // Waits in slices of at most 50 ms, so that Check sees a session closed on the bus while
        // the stream is silent.
        stream_->Wait(deadline.Min(MonotonicDeadline::In(kBusPollMs)));
    }
    if (framed) {
        TakeFrame(std::move(frame), frameInfo);
    } else {
        ForgetDirty();
        DescribeFrame(frameInfo);
        frameInfo->LastPresentTime.QuadPart = 0;
        frameInfo->AccumulatedFrames = 0;
    }
    // Must follow both branches: it reads LastPresentTime to tell whether a picture came.
    ReportPointer(frameInfo);
    frameHeld_ = true;
    desktop_->AddRef();
    *desktopResource = desktop_.get();
    return S_OK;
}

void PortalDuplication::TakeFrame(PortalFrame frame, DXGI_OUTDUPL_FRAME_INFO* frameInfo) {
    // The order matters: the damage is read before the buffer is moved out, and firstFrame_ is
    // cleared last because TakeDamage depends on it.
    TakeDamage(frame);
    desktop_->NewFrame(std::move(frame.buffer), layout_, dirtyKnown_ ? &dirty_ : nullptr);
    // Present times strictly increase: if the last was 1000 and the clock still says 1000, this
    // frame gets 1001.
    presentTime_ = std::max(presentTime_ + 1, MonotonicDeadline::NowTicks());
    DescribeFrame(frameInfo);
    firstFrame_ = false;
}

// The frame's damage, mirrored as the image is for a flipped output. The
// first frame has none: the whole image is read.
void PortalDuplication::TakeDamage(const PortalFrame& frame) {
    ForgetDirty();
    // Leaves dirtyKnown_ false, so the texture gets null instead of a list.
    if (firstFrame_ || !frame.damageKnown) return;
    for (RECT r : frame.damage) {
        // The edges trade places: at width 1920, left 100 and right 300 become 1620 and 1820.
        // Right and bottom lie just past the rectangle, hence no -1 here, unlike for the pointer's
        // pixel.
        if (layout_.mirrored) r = RECT{width_ - r.right, r.top, width_ - r.left, r.bottom};
        if (flippedRows_) r = RECT{r.left, height_ - r.bottom, r.right, height_ - r.top};
        dirty_.push_back(r);
    }
    // Damage given with nothing in it: the picture did not change.
    dirtyKnown_ = true;
}

// The pointer on the upright picture: the cursor metadata tells where its
// hot spot is on the stream's, which is mirrored back and turned as the
// picture is; DXGI's position is the image's top-left corner, the hot
// spot less its offset in the image.
// Without metadata (the pointer drawn into the frames, or not cast), it is
// reported once, invisible.
void PortalDuplication::ReportPointer(DXGI_OUTDUPL_FRAME_INFO* frameInfo) {
    // True until the pointer has been reported once, on a frame that has a picture.
    const bool firstPicture = frameInfo->LastPresentTime.QuadPart != 0 && !pointerReported_;
    if (!cursorMoved_ && !shapeFresh_ && !firstPicture) return;
    pointerReported_ = true;
    int32_t x = layout_.mirrored ? width_ - 1 - cursor_.x : cursor_.x;
    int32_t y = flippedRows_ ? height_ - 1 - cursor_.y : cursor_.y;
    // With width_ 1080 and height_ 1920, the point (100, 200) becomes (1719, 100) for ROTATE90 and
    // (200, 979) for ROTATE270. Both lie in the upright 1920 by 1080 picture.
    switch (PortalOutput::RotationOf(transform_)) {
    case DXGI_MODE_ROTATION_ROTATE90: std::swap(x, y), x = height_ - 1 - x; break;
    case DXGI_MODE_ROTATION_ROTATE180: x = width_ - 1 - x, y = height_ - 1 - y; break;
    case DXGI_MODE_ROTATION_ROTATE270: std::swap(x, y), y = width_ - 1 - y; break;
    default: break;
    }
    // presentTime_ can run ahead of the clock, so the larger is taken and the pointer's time is
    // never before the frame's.
    frameInfo->LastMouseUpdateTime.QuadPart = std::max<int64_t>(presentTime_, MonotonicDeadline::NowTicks());
    frameInfo->PointerPosition.Position = POINT{x - cursor_.hotX, y - cursor_.hotY};
    frameInfo->PointerPosition.Visible = cursor_.known && cursor_.visible ? 1 : 0;
    if (shapeFresh_) frameInfo->PointerShapeBufferSize = static_cast<UINT>(cursor_.bgra.size());
    cursorMoved_ = false;
}

HRESULT PortalDuplication::GetFramePointerShape(UINT bufferSize, void* shape, UINT* required,
                                                DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    if (required == nullptr || info == nullptr || (bufferSize > 0 && shape == nullptr)) return E_INVALIDARG;
    *required = 0;
    *info = DXGI_OUTDUPL_POINTER_SHAPE_INFO{};
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    if (cursor_.bgra.empty()) return DXGI_ERROR_NOT_FOUND;
    const UINT bytes = static_cast<UINT>(cursor_.bgra.size());
    *required = bytes;
    // A caller may ask with size 0 to learn the size; the shape stays fresh until a call that
    // copies it.
    if (bufferSize < bytes) return DXGI_ERROR_MORE_DATA;
    std::memcpy(shape, cursor_.bgra.data(), bytes);
    info->Type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    info->Width = static_cast<UINT>(cursor_.width);
    info->Height = static_cast<UINT>(cursor_.height);
    // Four bytes a pixel with no padding: a cursor 24 wide has a pitch of 96.
    info->Pitch = static_cast<UINT>(cursor_.width) * 4;
    info->HotSpot = POINT{cursor_.hotX, cursor_.hotY};
    reportedShape_ = cursor_.shapeSerial;
    shapeFresh_ = false;
    return S_OK;
}
