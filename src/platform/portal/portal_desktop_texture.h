#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/provider_desktop_texture.h"
#include "platform/portal/portal_stream.h"

// The desktop image of a duplication: the PipeWire buffer of the latest
// frame with a picture, held out of the stream until the next one comes.
class PortalDesktopTexture final : public ProviderDesktopTexture {
public:
    PortalDesktopTexture(int32_t width, int32_t height) : ProviderDesktopTexture(width, height) {}

    // A frame arrived in `buffer`; `damage` holds its dirty rectangles in
    // image coordinates, or is null when they are unknown.
    void NewFrame(std::shared_ptr<PortalBuffer> buffer, const PortalFrameLayout& layout,
                  const std::vector<RECT>* damage) {
        buffer_ = std::move(buffer);
        layout_ = layout;
        NumberFrame(damage);
    }

    const std::shared_ptr<PortalBuffer>& buffer() const { return buffer_; }
    const PortalFrameLayout& layout() const { return layout_; }

private:
    std::shared_ptr<PortalBuffer> buffer_;
    PortalFrameLayout layout_;
};
