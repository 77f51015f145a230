#pragma once

#include <cstdint>
#include <vector>

// One tile emitted by TileEncoder::EncodeFrame. `data` holds either a whole
// JPEG image or, when no compressor is open or compression failed, the raw
// pixels: `height` rows of `width` * 4 bytes, B, G, R, A, packed.
struct Tile {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data;
};
