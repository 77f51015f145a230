#include "common/move_rect.h"

#include <cstddef>
#include <cstring>

void ApplyMove(const MoveRect& move, int32_t width, uint8_t* pixels) {
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t rowBytes = static_cast<size_t>(move.width) * 4;
    const auto copyRow = [&](int32_t j) {
        uint8_t* to = pixels + static_cast<size_t>(move.y + j) * stride + static_cast<size_t>(move.x) * 4;
        const uint8_t* from =
            pixels + static_cast<size_t>(move.fromY + j) * stride + static_cast<size_t>(move.fromX) * 4;
        std::memmove(to, from, rowBytes);
    };
    // Rows are taken in the order that reads each source row before any
    // destination row overwrites it; within a row, memmove sees to that.
    if (move.y > move.fromY) {
        for (int32_t j = move.height - 1; j >= 0; --j) {
            copyRow(j);
        }
    } else {
        for (int32_t j = 0; j < move.height; ++j) {
            copyRow(j);
        }
    }
}
