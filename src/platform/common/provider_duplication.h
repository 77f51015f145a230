#pragma once

#include <cstdint>
#include <vector>

#include "common/monotonic_deadline.h"
#include "platform/common/com_object.h"

// What every provider's output duplication keeps of the frame it hands
// out: whether one is held, its present time and its dirty rectangles, and
// the calls that only read them. A provider's duplication fills these in
// as it acquires a frame.
class ProviderDuplication : public ComObject<IDXGIOutputDuplication> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT bufferSize, RECT* rects, UINT* required) override;
    // No provider reports moves: a scrolled area arrives as damage.
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT bufferSize, DXGI_OUTDUPL_MOVE_RECT* rects,
                                                UINT* required) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

protected:
    // `output` is the parent; the provider's duplication holds its
    // reference.
    explicit ProviderDuplication(IDXGIOutput* output) : output_(output) {}

    // AcquireNextFrame's own checks: S_OK when the call may wait for a
    // frame, with `*desktopResource` and `*frameInfo` emptied.
    HRESULT StartAcquiring(DXGI_OUTDUPL_FRAME_INFO* frameInfo, IDXGIResource** desktopResource) const;
    // AcquireNextFrame's timeout as a deadline; INFINITE waits without end.
    static MonotonicDeadline AcquireDeadline(UINT timeoutMs);
    // The held frame's present time, count and metadata size.
    void DescribeFrame(DXGI_OUTDUPL_FRAME_INFO* frameInfo) const;
    void ForgetDirty() {
        dirty_.clear();
        dirtyKnown_ = false;
    }

    bool firstFrame_ = true;
    bool frameHeld_ = false;
    int64_t presentTime_ = 0;  // CLOCK_MONOTONIC in 100-ns ticks
    // The held frame's dirty rectangles, in output coordinates; unknown
    // (no metadata) when not dirtyKnown_.
    std::vector<RECT> dirty_;
    bool dirtyKnown_ = false;

private:
    IDXGIOutput* output_;
};
