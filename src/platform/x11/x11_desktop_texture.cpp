/*
 * Holds what a copy needs to find an output's pixels on the root window, and numbers each new
 * frame with its damage, forgetting the rows when they are too scattered.
 */
#include "platform/x11/x11_desktop_texture.h"

#include <utility>

namespace {

// More bands than this cost more in requests than one whole image.
constexpr size_t kMostBands = 64;

}  // namespace

X11DesktopTexture::X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root,
                                     const X11Rect& rect,
                                     std::shared_ptr<X11ScreenCapture::Consumer> sharedScreen)
    : ProviderDesktopTexture(rect.width, rect.height),
      connection_(std::move(connection)),
      root_(root),
      rect_(rect),
      sharedScreen_(std::move(sharedScreen)) {}

void X11DesktopTexture::NewFrame(const std::vector<RECT>* damage, bool damageEmptied) {
    NumberFrame(damage);
    damageEmptied_ = damageEmptied;
    // Tested after NumberFrame has been given the damage: 64 bands are kept, 65 are forgotten.
    if (rows().size() > kMostBands) ForgetRows();
}
