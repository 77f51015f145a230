#pragma once

// A text-like page larger than the screen, and the screen's view of it at a
// scroll offset: B, G, R, A pixels packed in rows. Each line of "text" is
// laid out from its own number, so no two lines look alike and a view
// shifted by any number of rows or columns differs from the unshifted one.

#include <cstdint>
#include <vector>

// The page's pixel at page coordinates (px, py), written to `out` (4 bytes).
inline void PagePixel(int32_t px, int32_t py, uint8_t* out) {
    const int32_t line = py / 18;
    const int32_t inLine = py % 18;
    const int32_t glyph = px / 7;
    // A pale background whose tint drifts down the page, and dark glyphs of
    // a line-dependent pattern in rows 3..14 of each line.
    const uint32_t mix = static_cast<uint32_t>(glyph * 2654435761u) ^ static_cast<uint32_t>(line * 40503u);
    const bool ink = inLine >= 3 && inLine < 15 && px % 7 < 5 && (mix >> 7) % 5 != 0 &&
                     ((mix >> 12) + static_cast<uint32_t>(inLine)) % 4 != 0;
    const uint8_t tint = static_cast<uint8_t>(200 + (line * 3) % 40);
    out[0] = ink ? static_cast<uint8_t>(40 + line % 50) : tint;
    out[1] = ink ? static_cast<uint8_t>(30 + glyph % 60) : static_cast<uint8_t>(235 - (line % 20));
    out[2] = ink ? 20 : static_cast<uint8_t>(250 - (glyph % 16));
    out[3] = 255;
}

// The `width` x `height` view of the page whose top-left corner shows page
// point (scrollX, scrollY).
inline std::vector<uint8_t> PageView(int32_t width, int32_t height, int32_t scrollX, int32_t scrollY) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            PagePixel(x + scrollX, y + scrollY, &pixels[(static_cast<size_t>(y) * width + x) * 4]);
        }
    }
    return pixels;
}
