#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "common/row_span.h"
#include "platform/common/com_object.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"

// The desktop image of a duplication: the output's rectangle of the root
// window as the server holds it. It has no memory of its own; copying it
// into a staging texture is what reads the pixels.
//
// Each acquired frame with a desktop update is numbered and carries the
// rows its damage touched, so that a staging texture holding the previous
// frame needs to read only those rows.
class X11DesktopTexture final : public ComObject<ID3D11Texture2D, IDXGIResource> {
public:
    X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root, const X11Rect& rect);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    const X11Rect& rect() const { return rect_; }

    // A frame with a desktop update was acquired; `damage` holds its dirty
    // rectangles in output coordinates, or is null when they are unknown
    // (then a copy reads every row).
    void NewFrame(const std::vector<RECT>* damage);
    // Distinguishes desktop images, so that a staging texture knows whose
    // frames it holds.
    uint64_t id() const { return id_; }
    uint64_t frame() const { return frame_; }
    bool rowsKnown() const { return rowsKnown_; }
    // Sorted, disjoint and not touching.
    const std::vector<RowSpan>& rows() const { return rows_; }

    // A copy out of this image failed (the duplication then offers the
    // frame again rather than wait for new damage). Reading clears it.
    void NoteCopyFailed() { copyFailed_ = true; }
    bool TakeCopyFailure() {
        const bool failed = copyFailed_;
        copyFailed_ = false;
        return failed;
    }

private:
    std::shared_ptr<X11Connection> connection_;
    xcb_window_t root_;
    X11Rect rect_;
    uint64_t id_;
    uint64_t frame_ = 0;
    bool rowsKnown_ = false;
    std::vector<RowSpan> rows_;
    bool copyFailed_ = false;
};
