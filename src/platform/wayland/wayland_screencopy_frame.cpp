/*
 * Carries one screencopy request from its start to the compositor's verdict. The constructor asks
 * for the frame and registers static listeners, which write into state_ whatever arrives while the
 * connection dispatches. A caller waits with AwaitDescription, checks the description with
 * Unusable, makes a matching buffer and passes it to Copy. Flags, damage and the final ready or
 * failed then arrive through the same listeners.
 */
#include "platform/wayland/wayland_screencopy_frame.h"

#include <algorithm>
#include <cstdio>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

std::string FormatText(uint32_t format) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(format));
    return text;
}

WaylandScreencopyFrame::State& Of(void* data) { return *static_cast<WaylandScreencopyFrame::State*>(data); }

}  // namespace

WaylandScreencopyFrame::WaylandScreencopyFrame(WaylandConnection& connection, wl_output* output)
    : connection_(connection), frame_(zwlr_screencopy_manager_v1_capture_output(connection.screencopy(), 0, output)) {
    // Static because libwayland keeps the pointer to this table rather than a copy of it.
    static const zwlr_screencopy_frame_v1_listener listener{Buffer, Flags, Ready, Failed, Damage, LinuxDmabuf,
                                                            BufferDone};
    // The listeners get the address of state_, so this object has to stay in place for as long as
    // frame_ lives.
    zwlr_screencopy_frame_v1_add_listener(frame_, &listener, &state_);
    wl_display_flush(connection_.display());
}

WaylandScreencopyFrame::~WaylandScreencopyFrame() { zwlr_screencopy_frame_v1_destroy(frame_); }

void WaylandScreencopyFrame::AwaitDescription(MonotonicDeadline deadline) {
    // The loop also ends when dispatching gives up or time runs out, so a return does not mean the
    // frame is described: look at state().
    while (!state_.described && !state_.failed && connection_.DispatchUntil(deadline) && !deadline.Passed()) {
    }
}

std::string WaylandScreencopyFrame::Unusable(WaylandPixelLayout* layout) const {
    if (!state_.shmOffered) return "the compositor offers frames in no shared-memory buffer";
    if (!WaylandPixelLayout::ForFormat(state_.format, layout)) {
        return "the compositor offers frames in pixel format " + FormatText(state_.format) +
               " only, which is not one of 8 bits a channel in 4 bytes";
    }
    // A pixel takes 4 bytes, so a row of 1920 needs a stride of at least 7680. A size above
    // INT32_MAX became negative in Buffer's cast and is refused here too.
    if (state_.width <= 0 || state_.height <= 0 || state_.stride < state_.width * 4) {
        return "the compositor describes an empty or cut frame";
    }
    return "";
}

void WaylandScreencopyFrame::Copy(const WaylandShmBuffer& buffer, bool onceChanged) {
    const bool withDamage =
        onceChanged && connection_.screencopyVersion() >= ZWLR_SCREENCOPY_FRAME_V1_COPY_WITH_DAMAGE_SINCE_VERSION;
    // copy_with_damage holds the copy back until the output changes. A compositor too old for it
    // gets a plain copy, so the frame may then come back unchanged.
    if (withDamage) {
        zwlr_screencopy_frame_v1_copy_with_damage(frame_, buffer.buffer());
    } else {
        zwlr_screencopy_frame_v1_copy(frame_, buffer.buffer());
    }
    state_.copyAsked = true;
    wl_display_flush(connection_.display());
}

void WaylandScreencopyFrame::Buffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width,
                                    uint32_t height, uint32_t stride) {
    State& s = Of(data);
    s.shmOffered = true;
    s.format = format;
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    s.stride = static_cast<int32_t>(stride);
    // Before version 3 this is the only description.
    if (zwlr_screencopy_frame_v1_get_version(frame) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) {
        s.described = true;
    }
}

void WaylandScreencopyFrame::Flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { Of(data).flags = flags; }

void WaylandScreencopyFrame::Ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    Of(data).ready = true;
}

void WaylandScreencopyFrame::Failed(void* data, zwlr_screencopy_frame_v1*) { Of(data).failed = true; }

void WaylandScreencopyFrame::Damage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height) {
    // The far edges are added in 64 bits: x = 4294967295 with width 1 would wrap to 0 in 32 bits,
    // but here it is cut to 2147483647, the largest LONG.
    const auto clamp = [](uint64_t v) { return static_cast<LONG>(std::min<uint64_t>(v, INT32_MAX)); };
    Of(data).damage.push_back(RECT{clamp(x), clamp(y), clamp(uint64_t{x} + width), clamp(uint64_t{y} + height)});
}

void WaylandScreencopyFrame::BufferDone(void* data, zwlr_screencopy_frame_v1*) { Of(data).described = true; }
