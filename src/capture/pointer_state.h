#pragma once

#include <cstdint>
#include <vector>

// A pointer image: width * height pixels, R, G, B, A with straight alpha,
// rows packed, top row first. The hotspot is the pixel that points.
struct PointerShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotspotX = 0;
    int32_t hotspotY = 0;
    std::vector<uint8_t> rgba;
};

// Where the pointer is on the captured output, in upright frame pixels (the
// position of the shape's top-left corner, which may lie outside the frame),
// and what it looks like. `shapeSerial` grows by one with every new shape,
// so a reader can tell a new shape from the one it already has.
struct PointerState {
    int32_t x = 0;
    int32_t y = 0;
    bool visible = false;
    uint64_t shapeSerial = 0;
    PointerShape shape;
};
