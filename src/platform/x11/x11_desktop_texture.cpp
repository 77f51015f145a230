#include "platform/x11/x11_desktop_texture.h"

#include <utility>

namespace {

// More bands than this cost more in requests than one whole image.
constexpr size_t kMostBands = 64;

}  // namespace

X11DesktopTexture::X11DesktopTexture(std::shared_ptr<X11Connection> connection, xcb_window_t root,
                                     const X11Rect& rect)
    : ProviderDesktopTexture(rect.width, rect.height), connection_(std::move(connection)), root_(root), rect_(rect) {}

void X11DesktopTexture::NewFrame(const std::vector<RECT>* damage) {
    NumberFrame(damage);
    if (rows().size() > kMostBands) ForgetRows();
}
