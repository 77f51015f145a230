#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wayland/wayland_pixel_layout.h"
#include "platform/wayland/wayland_shm_buffer.h"
#include "platform/common/com_object.h"

// Rows [top, bottom) of a frame's image.
struct WaylandRowBand {
    int32_t top;
    int32_t bottom;
};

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
// frame the compositor copied. Each frame is numbered and carries the rows
// its damage touched, so that a staging texture holding the frame before
// needs to convert only those rows.
class WaylandDesktopTexture final : public ComObject<ID3D11Texture2D, IDXGIResource> {
public:
    WaylandDesktopTexture(int32_t width, int32_t height);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    // A frame arrived in `buffer`; `damage` holds its dirty rectangles in
    // image coordinates, or is null when they are unknown.
    void NewFrame(std::shared_ptr<const WaylandShmBuffer> buffer, const WaylandFrameLayout& layout,
                  const std::vector<RECT>* damage);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint64_t id() const { return id_; }
    uint64_t frame() const { return frame_; }
    const std::shared_ptr<const WaylandShmBuffer>& buffer() const { return buffer_; }
    const WaylandFrameLayout& layout() const { return layout_; }
    bool rowsKnown() const { return rowsKnown_; }
    // Sorted, disjoint and not touching.
    const std::vector<WaylandRowBand>& rows() const { return rows_; }

private:
    int32_t width_;
    int32_t height_;
    uint64_t id_;
    uint64_t frame_ = 0;
    std::shared_ptr<const WaylandShmBuffer> buffer_;
    WaylandFrameLayout layout_;
    bool rowsKnown_ = false;
    std::vector<WaylandRowBand> rows_;
};
