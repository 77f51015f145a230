#pragma once

#include <cstdint>
#include <vector>

// One captured desktop frame: `height` rows of `width` * 4 bytes, packed,
// B, G, R, A per pixel, top row first.
struct FrameData {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    // LastPresentTime of the acquired frame, unchanged (0 when the desktop
    // image was not updated since the previous acquired frame).
    int64_t timestamp = 0;
};
