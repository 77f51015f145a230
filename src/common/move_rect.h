#pragma once

#include <cstdint>
#include <vector>

// A copy within one picture: the `width` x `height` rectangle whose top-left
// corner is (fromX, fromY) is copied to (x, y), as it stood before the copy
// (source and destination may overlap). A frame's moves apply in order,
// before its tiles.
struct MoveRect {
    int32_t fromX = 0;
    int32_t fromY = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

inline bool operator==(const MoveRect& a, const MoveRect& b) {
    return a.fromX == b.fromX && a.fromY == b.fromY && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height;
}
inline bool operator!=(const MoveRect& a, const MoveRect& b) { return !(a == b); }

// Whether `move` is not empty and both its rectangles lie within a
// `width` x `height` picture.
inline bool MoveFits(const MoveRect& move, int32_t width, int32_t height) {
    const auto inside = [](int32_t start, int32_t length, int32_t limit) {
        return start >= 0 && start <= limit && length <= limit - start;
    };
    return move.width > 0 && move.height > 0 && inside(move.x, move.width, width) &&
           inside(move.fromX, move.width, width) && inside(move.y, move.height, height) &&
           inside(move.fromY, move.height, height);
}

// Copies `move` within a packed picture of `width` pixels a row, 4 bytes a
// pixel. `move` fits the picture.
void ApplyMove(const MoveRect& move, int32_t width, uint8_t* pixels);
