#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dxgi.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_pixel_layout.h"
#include "platform/wayland/wayland_shm_buffer.h"

struct zwlr_screencopy_frame_v1;

// One wlr-screencopy frame of an output (without the pointer) and what the
// compositor has said about it so far: the shm buffer it wants, then,
// once a copy was asked for, its flags, damage boxes and whether it is
// ready or failed.
class WaylandScreencopyFrame {
public:
    struct State {
        bool shmOffered = false;
        uint32_t format = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        // Every kind of buffer was described (buffer_done, or the buffer
        // event before version 3).
        bool described = false;
        bool copyAsked = false;
        uint32_t flags = 0;
        bool ready = false;
        bool failed = false;
        // In buffer coordinates, as sent.
        std::vector<RECT> damage;
    };

    WaylandScreencopyFrame(WaylandConnection& connection, wl_output* output);
    ~WaylandScreencopyFrame();
    WaylandScreencopyFrame(const WaylandScreencopyFrame&) = delete;
    WaylandScreencopyFrame& operator=(const WaylandScreencopyFrame&) = delete;

    const State& state() const { return state_; }
    // Dispatches until the frame is described or failed, or `deadline`.
    void AwaitDescription(MonotonicDeadline deadline);
    // Why a described frame cannot be copied into a buffer of ours, in
    // words; empty when it can, with its pixel layout in `layout`.
    std::string Unusable(WaylandPixelLayout* layout) const;
    // Asks for the copy into `buffer`: at once, or once the output changed.
    void Copy(const WaylandShmBuffer& buffer, bool onceChanged);

private:
    static void Buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t stride);
    static void Flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags);
    static void Ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t);
    static void Failed(void* data, zwlr_screencopy_frame_v1*);
    static void Damage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
                       uint32_t height);
    static void LinuxDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
    static void BufferDone(void* data, zwlr_screencopy_frame_v1*);

    WaylandConnection& connection_;
    zwlr_screencopy_frame_v1* frame_;
    State state_;
};
