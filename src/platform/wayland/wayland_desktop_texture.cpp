#include "platform/wayland/wayland_desktop_texture.h"

#include <utility>

void WaylandDesktopTexture::NewFrame(std::shared_ptr<const WaylandShmBuffer> buffer, const WaylandFrameLayout& layout,
                                     const std::vector<RECT>* damage) {
    buffer_ = std::move(buffer);
    layout_ = layout;
    NumberFrame(damage);
}
