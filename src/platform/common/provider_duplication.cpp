/*
 * Answers the duplication calls that need nothing but the state of the frame in hand: whether one
 * is held, its present time and its dirty rectangles. StartAcquiring refuses a new frame until
 * ReleaseFrame clears the held flag, and the rectangle queries fail while that flag is off.
 * DescribeFrame and GetFrameDirtyRects compute the metadata size in the same way, so the two must
 * change together.
 */
#include "platform/common/provider_duplication.h"

#include <cstring>

#include "platform/common/provider_iids.h"

namespace {

constexpr UINT kInfinite = 0xFFFFFFFF;

}  // namespace

HRESULT ProviderDuplication::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == kIID_IDXGIOutputDuplication) {
        return Hand(static_cast<IDXGIOutputDuplication*>(this), object);
    }
    return E_NOINTERFACE;
}

HRESULT ProviderDuplication::GetParent(REFIID riid, void** parent) {
    if (parent == nullptr) return E_POINTER;
    return output_->QueryInterface(riid, parent);
}

HRESULT ProviderDuplication::StartAcquiring(DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                            IDXGIResource** desktopResource) const {
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    *desktopResource = nullptr;
    // A refusal here has already nulled `*desktopResource` but leaves `*frameInfo` as it was.
    if (frameHeld_) return DXGI_ERROR_INVALID_CALL;
    *frameInfo = DXGI_OUTDUPL_FRAME_INFO{};
    return S_OK;
}

MonotonicDeadline ProviderDuplication::AcquireDeadline(UINT timeoutMs) {
    // A quarter of the int64_t range, not its maximum, leaves headroom for arithmetic on the
    // deadline.
    return timeoutMs == kInfinite ? MonotonicDeadline::At(INT64_MAX / 4) : MonotonicDeadline::In(timeoutMs);
}

void ProviderDuplication::DescribeFrame(DXGI_OUTDUPL_FRAME_INFO* frameInfo) const {
    frameInfo->LastPresentTime.QuadPart = presentTime_;
    frameInfo->AccumulatedFrames = 1;
    frameInfo->TotalMetadataBufferSize = dirtyKnown_ ? static_cast<UINT>(dirty_.size() * sizeof(RECT)) : 0;
}

HRESULT ProviderDuplication::GetFrameDirtyRects(UINT bufferSize, RECT* rects, UINT* required) {
    if (required == nullptr) return E_INVALIDARG;
    *required = 0;
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    const UINT bytes = dirtyKnown_ ? static_cast<UINT>(dirty_.size() * sizeof(RECT)) : 0;
    *required = bytes;
    // `*required` is already set, so a caller can pass size 0, get DXGI_ERROR_MORE_DATA and retry
    // with that many bytes; two rectangles need 2 * 16 = 32.
    if (bufferSize < bytes) return DXGI_ERROR_MORE_DATA;
    if (bytes == 0) return S_OK;
    if (rects == nullptr) return E_INVALIDARG;
    std::memcpy(rects, dirty_.data(), bytes);
    return S_OK;
}

HRESULT ProviderDuplication::GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) {
    if (required == nullptr) return E_INVALIDARG;
    *required = 0;
    return frameHeld_ ? S_OK : DXGI_ERROR_INVALID_CALL;
}

HRESULT ProviderDuplication::ReleaseFrame() {
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    frameHeld_ = false;
    return S_OK;
}
