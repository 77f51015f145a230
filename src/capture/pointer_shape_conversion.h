#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/pointer_state.h"
#include "platform/dxgi.h"

// Turns a pointer shape as GetFramePointerShape delivers it into straight-
// alpha RGBA. Pixels that would invert the screen beneath them cannot be
// shown as such: they become black, outlined in white where the shape is
// otherwise transparent, so they stay visible on any background. False,
// with `shape` untouched, for an unknown type or a buffer smaller than the
// shape's description needs.
bool ConvertPointerShape(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size,
                         PointerShape& shape);
