#include "capture/orientation.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPixelBytes = 4;
// Upright rows turned together by a quarter turn: each image row then
// gives this many neighbouring pixels at once instead of one.
constexpr int32_t kTurnBlock = 16;

}  // namespace

Orientation::Orientation(int32_t imageWidth, int32_t imageHeight, int32_t rotation)
    : imageWidth(std::max(imageWidth, 0)), imageHeight(std::max(imageHeight, 0)), rotation(rotation) {}

bool Orientation::Holds(const RECT& rect) const {
    return 0 <= rect.left && rect.left < rect.right && rect.right <= imageWidth && 0 <= rect.top &&
           rect.top < rect.bottom && rect.bottom <= imageHeight;
}

RowSpan Orientation::UprightRows(const RECT& rect) const {
    // LONG is 32 bits wide on every platform this builds for.
    const int32_t left = static_cast<int32_t>(rect.left);
    const int32_t top = static_cast<int32_t>(rect.top);
    const int32_t right = static_cast<int32_t>(rect.right);
    const int32_t bottom = static_cast<int32_t>(rect.bottom);
    switch (rotation) {
        case 90: return RowSpan{left, right};
        case 180: return RowSpan{imageHeight - bottom, imageHeight - top};
        case 270: return RowSpan{imageWidth - right, imageWidth - left};
        default: return RowSpan{top, bottom};
    }
}

RECT Orientation::UprightRect(const RECT& rect) const {
    const RowSpan rows = UprightRows(rect);
    const LONG w = imageWidth;
    const LONG h = imageHeight;
    switch (rotation) {
        // Image pixel (x, y) shows at upright (H-1-y, x).
        case 90: return RECT{h - rect.bottom, rows.top, h - rect.top, rows.bottom};
        case 180: return RECT{w - rect.right, rows.top, w - rect.left, rows.bottom};
        // Image pixel (x, y) shows at upright (y, W-1-x).
        case 270: return RECT{rect.top, rows.top, rect.bottom, rows.bottom};
        default: return RECT{rect.left, rows.top, rect.right, rows.bottom};
    }
}

void Orientation::CopyRows(const uint8_t* image, size_t pitch, RowSpan rows, uint8_t* frame) const {
    rows.top = std::max(rows.top, 0);
    rows.bottom = std::min(rows.bottom, UprightHeight());
    const size_t rowBytes = static_cast<size_t>(UprightWidth()) * kPixelBytes;
    if (rotation == 0) {
        for (int32_t y = rows.top; y < rows.bottom; ++y) {
            std::memcpy(frame + y * rowBytes, image + y * pitch, rowBytes);
        }
    } else if (rotation == 180) {
        for (int32_t y = rows.top; y < rows.bottom; ++y) {
            uint8_t* to = frame + y * rowBytes;
            const uint8_t* from = image + (imageHeight - 1 - y) * pitch + rowBytes;
            for (int32_t x = 0; x < imageWidth; ++x) {
                from -= kPixelBytes;
                std::memcpy(to + x * kPixelBytes, from, kPixelBytes);
            }
        }
    } else {
        CopyTurnedRows(image, pitch, rows, frame);
    }
}

// A quarter turn: upright row y is image column y (90) or the mirrored
// column (270). Neighbouring upright rows are neighbouring pixels of one
// image row, so a block of rows is filled one image row at a time.
void Orientation::CopyTurnedRows(const uint8_t* image, size_t pitch, RowSpan rows, uint8_t* frame) const {
    const size_t rowBytes = static_cast<size_t>(imageHeight) * kPixelBytes;
    const bool clockwise = rotation == 90;
    for (int32_t top = rows.top; top < rows.bottom; top += kTurnBlock) {
        const int32_t bottom = std::min(top + kTurnBlock, rows.bottom);
        for (int32_t x = 0; x < imageHeight; ++x) {
            // Upright (x, y) shows image pixel (y, H-1-x) turned by 90,
            // (W-1-y, x) turned by 270.
            const uint8_t* imageRow = image + static_cast<size_t>(clockwise ? imageHeight - 1 - x : x) * pitch;
            for (int32_t y = top; y < bottom; ++y) {
                const int32_t column = clockwise ? y : imageWidth - 1 - y;
                std::memcpy(frame + y * rowBytes + x * kPixelBytes, imageRow + column * kPixelBytes, kPixelBytes);
            }
        }
    }
}
