#pragma once

#include <cstdint>
#include <vector>

#include "common/move_rect.h"
#include "common/row_span.h"

// One captured desktop frame: `height` rows of `width` * 4 bytes, packed,
// B, G, R, A per pixel, top row first, upright as the user sees the desktop.
// Keep one across frames: CaptureFrame then rewrites only what changed.
struct FrameData {
    std::vector<uint8_t> pixels;
    // Set when the capturer lends its own mapped picture instead of copying
    // it into `pixels` (which is then empty): the same rows, packed, valid
    // until that capturer's next CaptureFrame, ReleaseResources or end. A
    // shared capture lends its picture to a lone consumer the same way
    // (SharedOutputCapture::Consumer::BorrowPicture).
    const uint8_t* lent = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    // LastPresentTime of the acquired frame, unchanged (0 when the desktop
    // image was not updated since the previous acquired frame).
    int64_t timestamp = 0;
    // Rows the last successful CaptureFrame rewrote, sorted and merged; the
    // whole frame whenever the capturer could not be sure what changed.
    // Empty for a frame that only moved or reshaped the pointer.
    std::vector<RowSpan> updatedRows;
    // Only from a capturer told to report moves: copies within the picture
    // that the last CaptureFrame found, upright, in order. The previous
    // frame with these applied holds the new frame's pixels wherever they
    // land; each lies within updatedRows. Empty whenever the capturer could
    // not be sure what the previous frame was.
    std::vector<MoveRect> moves;

    // The picture, wherever it is; null before the first frame.
    const uint8_t* Pixels() const { return lent != nullptr ? lent : pixels.data(); }
};
