#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

#include "common/row_span.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_shm_segment.h"

// Client memory that a rectangle of the root window is read into, packed
// (4 bytes a pixel): a shared-memory segment attached once when the image
// is made, into which the server writes, or, without MIT-SHM, memory of
// its own that plain GetImage replies are copied into. Rows are read by
// bands, one full-width image request each, into the band's place.
class X11RowImage {
public:
    // How long a read waits for the server's answers.
    static constexpr int64_t kReadMs = 250;

    X11RowImage(std::shared_ptr<X11Connection> connection, int32_t width, int32_t height);

    // Reads rows `*bands` of `rect` (of this image's size) of `root`. When
    // the server refuses the segment, the image moves to plain requests
    // for good and reads every row, as the segment's content is gone with
    // it; `*bands` then says so. False when an answer did not come.
    bool Read(xcb_window_t root, const X11Rect& rect, std::vector<RowSpan>* bands);

    uint8_t* data();
    size_t pitch() const { return static_cast<size_t>(width_) * 4; }
    bool usesSharedMemory() const { return segment_ != nullptr; }

private:
    enum class SharedRead { Done, Failed, SegmentRefused };
    size_t bytes() const { return pitch() * static_cast<size_t>(height_); }
    SharedRead ReadShared(xcb_window_t root, const X11Rect& rect, const std::vector<RowSpan>& bands);
    bool ReadPlain(xcb_window_t root, const X11Rect& rect, const std::vector<RowSpan>& bands);

    std::shared_ptr<X11Connection> connection_;
    int32_t width_;
    int32_t height_;
    std::unique_ptr<X11ShmSegment> segment_;
    std::vector<uint8_t> memory_;  // without a segment
};
