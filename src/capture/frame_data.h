#pragma once

#include <cstdint>
#include <vector>

// Rows [top, bottom) of a frame.
struct RowSpan {
    int32_t top = 0;
    int32_t bottom = 0;
};

inline bool operator==(const RowSpan& a, const RowSpan& b) { return a.top == b.top && a.bottom == b.bottom; }
inline bool operator!=(const RowSpan& a, const RowSpan& b) { return !(a == b); }

// One captured desktop frame: `height` rows of `width` * 4 bytes, packed,
// B, G, R, A per pixel, top row first, upright as the user sees the desktop.
// Keep one across frames: CaptureFrame then rewrites only what changed.
struct FrameData {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    // LastPresentTime of the acquired frame, unchanged (0 when the desktop
    // image was not updated since the previous acquired frame).
    int64_t timestamp = 0;
    // Rows the last successful CaptureFrame rewrote, sorted and merged; the
    // whole frame whenever the capturer could not be sure what changed.
    // Empty for a frame that only moved or reshaped the pointer.
    std::vector<RowSpan> updatedRows;
};
