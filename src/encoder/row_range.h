#pragma once

#include <cstdint>

// Rows [top, bottom) of a frame.
struct RowRange {
    int32_t top = 0;
    int32_t bottom = 0;
};
