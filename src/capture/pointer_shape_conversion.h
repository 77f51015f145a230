#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/pointer_state.h"
#include "platform/dxgi.h"

// The largest pointer shape taken, on either side (Windows draws pointers
// of at most 256 pixels), and the largest shape buffer read: a platform's
// description of a shape must not decide how much this allocates.
inline constexpr uint32_t kMaxPointerSide = 1024;
inline constexpr size_t kMaxPointerShapeBytes = size_t{16} << 20;

// Turns a pointer shape as GetFramePointerShape delivers it into straight-
// alpha RGBA. Pixels that would invert the screen beneath them cannot be
// shown as such: they become black, outlined in white where the shape is
// otherwise transparent, so they stay visible on any background. The
// hotspot is moved into the shape when it lies outside. False, with
// `shape` untouched, for an unknown type, an empty shape or one larger
// than kMaxPointerSide, a pitch too small for the width, or a buffer (its
// first `size` bytes) smaller than the shape's description needs.
bool ConvertPointerShape(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size,
                         PointerShape& shape);
