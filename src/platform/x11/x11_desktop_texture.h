#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "platform/common/provider_desktop_texture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_screen_capture.h"

// The desktop image of a duplication: the output's rectangle of the root
// window as the server holds it. It has no memory of its own; copying it
// into a staging texture is what reads the pixels. Each acquired frame
// with a desktop update is numbered.
class X11DesktopTexture final : public ProviderDesktopTexture {
public:
    // `sharedScreen`: the duplication's place in its screen's shared
    // image, or null.
    X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root, const X11Rect& rect,
                      std::shared_ptr<X11ScreenCapture::Consumer> sharedScreen);

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    const X11Rect& rect() const { return rect_; }
    X11ScreenCapture::Consumer* sharedScreen() const { return sharedScreen_.get(); }
    // Whether the server has emptied the damage of the held frame: its
    // answer after the emptying came.
    bool damageEmptied() const { return damageEmptied_; }

    // A frame with a desktop update was acquired; `damage` holds its dirty
    // rectangles in output coordinates, or is null when they are unknown
    // (then a copy reads every row); `damageEmptied` as damageEmptied().
    void NewFrame(const std::vector<RECT>* damage, bool damageEmptied);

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
    std::shared_ptr<X11ScreenCapture::Consumer> sharedScreen_;
    bool damageEmptied_ = false;
    bool copyFailed_ = false;
};
