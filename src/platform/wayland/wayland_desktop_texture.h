#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/provider_desktop_texture.h"
#include "platform/wayland/wayland_pixel_layout.h"
#include "platform/wayland/wayland_shm_buffer.h"

// How a frame's buffer becomes the image the capture reads (the output's
// picture before its rotation is undone): its pixel layout, and whether its
// rows (y_invert) or columns (a flipped transform) run the other way.
struct WaylandFrameLayout {
    WaylandPixelLayout pixels;
    bool bottomUp = false;
    bool mirrored = false;

    bool Direct() const { return pixels.Direct() && !bottomUp && !mirrored; }
};

// The desktop image of a duplication: the shm buffer holding the latest
// frame the compositor copied.
class WaylandDesktopTexture final : public ProviderDesktopTexture {
public:
    WaylandDesktopTexture(int32_t width, int32_t height) : ProviderDesktopTexture(width, height) {}

    // A frame arrived in `buffer`; `damage` holds its dirty rectangles in
    // image coordinates, or is null when they are unknown.
    void NewFrame(std::shared_ptr<const WaylandShmBuffer> buffer, const WaylandFrameLayout& layout,
                  const std::vector<RECT>* damage);

    const std::shared_ptr<const WaylandShmBuffer>& buffer() const { return buffer_; }
    const WaylandFrameLayout& layout() const { return layout_; }

private:
    std::shared_ptr<const WaylandShmBuffer> buffer_;
    WaylandFrameLayout layout_;
};
