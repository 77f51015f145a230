/*
 * Builds small B, G, R, A images and works out, pixel by pixel, how they look after a clockwise
 * turn, as a reference to compare captured frames with. Turned addresses both images through
 * Picture::At, which checks no bounds, and RotationOf gives the DXGI constant for the same
 * degrees. Both take a value other than 90, 180 or 270 as no turn.
 */
#pragma once

// Small pictures for the capture tests: B, G, R, A pixels packed in rows.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dxgi.h"

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    Picture(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
    // Takes the bytes unchecked: At relies on there being w * h * 4.
    Picture(int32_t w, int32_t h, std::vector<uint8_t> bytes) : width(w), height(h), pixels(std::move(bytes)) {}

    uint8_t* At(int32_t x, int32_t y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int32_t x, int32_t y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The picture turned clockwise by `degrees`, one pixel at a time.
inline Picture Turned(const Picture& image, int degrees) {
    const bool sideways = degrees == 90 || degrees == 270;
    Picture upright(sideways ? image.height : image.width, sideways ? image.width : image.height);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            int32_t ux = x, uy = y;
            if (degrees == 90) {
                // In a 3 x 2 image pixel (0, 0) goes to (1, 0) and (2, 1) to (0, 2).
                ux = image.height - 1 - y;
                uy = x;
            } else if (degrees == 180) {
                ux = image.width - 1 - x;
                uy = image.height - 1 - y;
            } else if (degrees == 270) {
                ux = y;
                uy = image.width - 1 - x;
            }
            const uint8_t* from = image.At(x, y);
            std::copy(from, from + 4, upright.At(ux, uy));
        }
    }
    return upright;
}

inline DXGI_MODE_ROTATION RotationOf(int degrees) {
    switch (degrees) {
        case 90: return DXGI_MODE_ROTATION_ROTATE90;
        case 180: return DXGI_MODE_ROTATION_ROTATE180;
        case 270: return DXGI_MODE_ROTATION_ROTATE270;
        default: return DXGI_MODE_ROTATION_IDENTITY;
    }
}
