/*
 * Intersects a root-window rectangle with an output and shifts the result to the output's origin.
 */
#include "platform/x11/x11_damage_clip.h"

#include <algorithm>
#include <cstdint>

bool X11ClipDamage(const xcb_rectangle_t& rect, const X11Rect& output, RECT* clipped) {
    // 64 bits: the output's far edge is the sum of two 32-bit values.
    const int64_t left = std::max<int64_t>(rect.x, output.x);
    const int64_t top = std::max<int64_t>(rect.y, output.y);
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{output.x} + output.width);
    const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{output.y} + output.height);
    // Edges that only touch, or an empty rectangle, count as no overlap. For example, x 1900 with
    // width 100, on an output at 1920 that is 1920 wide, gives columns 0 to 80.
    if (left >= right || top >= bottom) return false;
    *clipped = RECT{static_cast<LONG>(left - output.x), static_cast<LONG>(top - output.y),
                    static_cast<LONG>(right - output.x), static_cast<LONG>(bottom - output.y)};
    return true;
}
