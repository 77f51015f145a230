#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <wayland-client.h>

#include "platform/wayland/wayland_connection.h"

// A wl_shm buffer the compositor copies an output's picture into: an
// anonymous memory file mapped here and shared with the compositor. It
// keeps its connection, which its wl_buffer belongs to, for as long as it
// lives (a staging texture may hold it).
class WaylandShmBuffer {
public:
    // Null when the memory cannot be had (the reason in WaylandFailure()).
    static std::unique_ptr<WaylandShmBuffer> Create(std::shared_ptr<WaylandConnection> connection, uint32_t format,
                                                    int32_t width, int32_t height, int32_t stride);
    ~WaylandShmBuffer();
    WaylandShmBuffer(const WaylandShmBuffer&) = delete;
    WaylandShmBuffer& operator=(const WaylandShmBuffer&) = delete;

    wl_buffer* buffer() const { return buffer_; }
    const uint8_t* data() const { return data_; }
    uint32_t format() const { return format_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    bool Fits(uint32_t format, int32_t width, int32_t height, int32_t stride) const {
        return format == format_ && width == width_ && height == height_ && stride == stride_;
    }

private:
    WaylandShmBuffer(std::shared_ptr<WaylandConnection> connection, uint32_t format, int32_t width, int32_t height,
                     int32_t stride)
        : connection_(std::move(connection)), format_(format), width_(width), height_(height), stride_(stride) {}

    std::shared_ptr<WaylandConnection> connection_;
    uint32_t format_;
    int32_t width_;
    int32_t height_;
    int32_t stride_;
    size_t size_ = 0;
    uint8_t* data_ = nullptr;
    wl_buffer* buffer_ = nullptr;
};
