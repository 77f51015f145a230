#pragma once

// What a receiver of the stream shows: it applies each frame's moves, in
// order, then draws its tiles (JPEG, or raw B, G, R, A when compression
// failed), as the viewer's canvas does.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

#include "common/move_rect.h"
#include "encoder/tile.h"

class ReceiverCanvas {
public:
    ReceiverCanvas(int32_t width, int32_t height)
        : width(width), height(height), pixels(static_cast<size_t>(width) * height * 4, 0) {}

    // False when a move does not fit or a tile does not decode.
    bool Apply(const std::vector<MoveRect>& moves, const std::vector<Tile>& tiles) {
        for (const MoveRect& move : moves) {
            if (!MoveFits(move, width, height)) return false;
            ApplyMove(move, width, pixels.data());
        }
        for (const Tile& tile : tiles) {
            if (!Draw(tile)) return false;
        }
        return true;
    }

    // The mean and the largest difference of a colour byte from `screen`'s.
    struct Error {
        double mean = 0;
        int largest = 0;
    };
    Error Against(const std::vector<uint8_t>& screen) const {
        Error error;
        uint64_t sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(int(pixels[i]) - int(screen[i]));
            sum += static_cast<uint64_t>(d);
            error.largest = std::max(error.largest, d);
            ++count;
        }
        error.mean = count > 0 ? double(sum) / double(count) : 0;
        return error;
    }

    const std::vector<uint8_t>& Pixels() const { return pixels; }

private:
    bool Draw(const Tile& tile) {
        const size_t rowBytes = static_cast<size_t>(tile.width) * 4;
        std::vector<uint8_t> decoded(rowBytes * tile.height);
        const bool jpeg = tile.data.size() > 2 && tile.data[0] == 0xFF && tile.data[1] == 0xD8;
        if (jpeg) {
            tjhandle h = tjInitDecompress();
            const int rc = tjDecompress2(h, tile.data.data(), tile.data.size(), decoded.data(), tile.width, 0,
                                         tile.height, TJPF_BGRX, 0);
            tjDestroy(h);
            if (rc != 0) return false;
        } else if (tile.data.size() == decoded.size()) {
            decoded = tile.data;
        } else {
            return false;
        }
        for (int32_t j = 0; j < tile.height; ++j) {
            std::copy_n(decoded.data() + j * rowBytes, rowBytes,
                        pixels.data() + (static_cast<size_t>(tile.y + j) * width + tile.x) * 4);
        }
        return true;
    }

    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
};
