#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dxgi.h"

// A duplication whose frame metadata is whatever a case scripts: the
// rectangles, the result of each call, and the size each call claims to
// have written, which may be more than the buffer or not a whole number of
// rectangles. It writes no more than the buffer takes. Only the metadata
// calls work; it lives on the stack and counts no references.
class ScriptedDuplication final : public IDXGIOutputDuplication {
public:
    struct Calls {
        HRESULT result = S_OK;
        // Claimed bytes written; negative: the true size of the list.
        int64_t claimed = -1;
    };

    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    Calls moveCall, dirtyCall;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
        *parent = nullptr;
        return E_NOINTERFACE;
    }
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override { *desc = DXGI_OUTDUPL_DESC{}; }
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO*, IDXGIResource**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) override {
        return HandOut(dirty, dirtyCall, size, buffer, required);
    }
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* required) override {
        return HandOut(moves, moveCall, size, buffer, required);
    }
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT*, DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override { return S_OK; }

    // What the frame information would announce for these lists.
    UINT TrueTotal() const {
        return static_cast<UINT>(moves.size() * sizeof(moves[0]) + dirty.size() * sizeof(dirty[0]));
    }

private:
    template <typename Rect>
    static HRESULT HandOut(const std::vector<Rect>& rects, const Calls& call, UINT size, Rect* buffer,
                           UINT* required) {
        const size_t bytes = rects.size() * sizeof(Rect);
        *required = call.claimed < 0 ? static_cast<UINT>(bytes) : static_cast<UINT>(call.claimed);
        if (FAILED(call.result)) return call.result;
        const size_t fits = std::min<size_t>(bytes, size / sizeof(Rect) * sizeof(Rect));
        if (buffer != nullptr && fits > 0) std::memcpy(buffer, rects.data(), fits);
        return call.result;
    }
};
