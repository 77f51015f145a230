#pragma once

#include <cstdint>

// Where blue, green and red lie in a 4-byte pixel of a wl_shm format, so
// that a frame can be turned into the B, G, R, X bytes the capture reads.
// The formats' names give the channels from the most significant byte of a
// little-endian word: XRGB8888 is B, G, R, X in memory.
struct WaylandPixelLayout {
    uint8_t blue = 0;
    uint8_t green = 1;
    uint8_t red = 2;

    // Already B, G, R, X (or A): read as it is.
    bool Direct() const { return blue == 0 && green == 1 && red == 2; }

    // False for a format with another pixel size or depth (RGB565,
    // XRGB2101010, ...), which the provider does not convert.
    static bool ForFormat(uint32_t format, WaylandPixelLayout* layout);
};
