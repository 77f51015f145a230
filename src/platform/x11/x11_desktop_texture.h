#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/common/provider_desktop_texture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"

// The desktop image of a duplication: the output's rectangle of the root
// window as the server holds it. It has no memory of its own; copying it
// into a staging texture is what reads the pixels. Each acquired frame
// with a desktop update is numbered.
class X11DesktopTexture final : public ProviderDesktopTexture {
public:
    X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root, const X11Rect& rect);

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    const X11Rect& rect() const { return rect_; }

    // A frame with a desktop update was acquired; `damage` holds its dirty
    // rectangles in output coordinates, or is null when they are unknown
    // (then a copy reads every row).
    void NewFrame(const std::vector<RECT>* damage);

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
    bool copyFailed_ = false;
};
