#pragma once

#include <cstddef>
#include <cstdint>

#include "common/row_span.h"
#include "platform/dxgi.h"

// How a desktop image (in the output's unturned orientation, as a
// duplication delivers it) becomes the upright frame the user sees: the
// image is turned clockwise by `rotation` degrees (0, 90, 180 or 270).
class Orientation {
public:
    Orientation() = default;
    Orientation(int32_t imageWidth, int32_t imageHeight, int32_t rotation);

    int32_t ImageWidth() const { return imageWidth; }
    int32_t ImageHeight() const { return imageHeight; }
    int32_t UprightWidth() const { return Sideways() ? imageHeight : imageWidth; }
    int32_t UprightHeight() const { return Sideways() ? imageWidth : imageHeight; }

    // Whether `rect` is a non-empty rectangle within the image.
    bool Holds(const RECT& rect) const;
    // The upright rows that image rectangle `rect` (within the image) covers.
    RowSpan UprightRows(const RECT& rect) const;
    // Where image rectangle `rect` (within the image) lies in the upright frame.
    RECT UprightRect(const RECT& rect) const;
    // Writes upright rows [rows.top, rows.bottom) (as far as the frame has
    // them) of the frame, packed at
    // UprightWidth() * 4 bytes, from the image at `image` with `pitch` bytes
    // from one row to the next.
    void CopyRows(const uint8_t* image, size_t pitch, RowSpan rows, uint8_t* frame) const;

private:
    bool Sideways() const { return rotation == 90 || rotation == 270; }
    void CopyTurnedRows(const uint8_t* image, size_t pitch, RowSpan rows, uint8_t* frame) const;

    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t rotation = 0;
};
