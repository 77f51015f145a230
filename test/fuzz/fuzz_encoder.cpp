// The tile encoder: frames of random sizes (a pixel, odd sizes, partial
// tiles) and tile sizes, changed at random, encoded once with the rows
// that changed named, among rows that did not, reversed spans and spans
// far outside the frame, and once with no hint at all. Both must give the
// same tiles, byte for byte, frame after frame and through refreshes.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/tile_encoder.h"
#include "fuzz_report.h"

namespace {

struct EncoderCase {
    int32_t width, height, tileSize, threads, frames;
};

bool SameTiles(const std::vector<Tile>& a, const std::vector<Tile>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Tile& x, const Tile& y) {
               return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height && x.data == y.data;
           });
}

// Changes a random rectangle (to new bytes, or by a few levels, which the
// sampled test may or may not pass); returns its rows.
RowSpan Paint(FuzzRandom& random, int32_t width, int32_t height, std::vector<uint8_t>& pixels) {
    const int32_t w = static_cast<int32_t>(random.Between(1, width));
    const int32_t h = static_cast<int32_t>(random.Between(1, std::min(height, 64)));
    const int32_t x = static_cast<int32_t>(random.Between(0, width - w));
    const int32_t y = static_cast<int32_t>(random.Between(0, height - h));
    const bool slight = random.OneIn(2);
    for (int32_t j = y; j < y + h; ++j) {
        uint8_t* row = pixels.data() + (static_cast<size_t>(j) * width + x) * 4;
        for (int32_t i = 0; i < w * 4; ++i) {
            row[i] = slight ? static_cast<uint8_t>(row[i] + random.Between(-9, 9)) : random.Byte();
        }
    }
    return RowSpan{y, y + h};
}

// Spans that name nothing the frame has, or rows that did not change.
RowSpan Hostile(FuzzRandom& random, int32_t height) {
    return RowSpan{random.Int32Near(0, height), random.Int32Near(0, height)};
}

void RunCase(FuzzRandom& random, const EncoderCase& c, FuzzReport& report) {
    report.NextCase();
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in tiles of " +
                             std::to_string(c.tileSize) + ", " + std::to_string(c.threads) + " threads";
    TileEncoder hinted(c.width, c.height, c.tileSize, c.threads);
    TileEncoder everyTile(c.width, c.height, c.tileSize, c.threads);
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 4);
    for (uint8_t& byte : pixels) byte = random.Byte();
    for (int32_t f = 0; f < c.frames; ++f) {
        std::vector<RowSpan> rows;
        for (int64_t n = random.Between(0, 3); n > 0; --n) rows.push_back(Paint(random, c.width, c.height, pixels));
        for (int64_t n = random.OneIn(3) ? random.Between(1, 3) : 0; n > 0; --n) rows.push_back(Hostile(random, c.height));
        std::shuffle(rows.begin(), rows.end(), std::mt19937(static_cast<uint32_t>(random.Byte())));
        const std::string frame = what + ", frame " + std::to_string(f);
        if (!report.Check(SameTiles(hinted.EncodeFrame(pixels.data(), rows), everyTile.EncodeFrame(pixels.data())),
                          "hinted tiles differ: " + frame)) {
            return;
        }
        if (random.OneIn(6)) {
            const int32_t quality = static_cast<int32_t>(random.Between(-5, 120));
            if (!report.Check(SameTiles(hinted.EncodeRefresh(pixels.data(), quality),
                                        everyTile.EncodeRefresh(pixels.data(), quality)),
                              "refreshed tiles differ: " + frame)) {
                return;
            }
        }
    }
}

EncoderCase RandomCase(FuzzRandom& random) {
    const int32_t tileSizes[] = {1, 2, 3, 7, 16, 31, 64, 127, 128, 129};
    EncoderCase c{};
    c.tileSize = tileSizes[random.Between(0, 9)];
    // At most some hundreds of tiles a frame: a tile is a JPEG image.
    const int32_t side = std::min<int32_t>(300, c.tileSize * 20);
    c.width = static_cast<int32_t>(random.OneIn(6) ? random.Between(1, 3) : random.Between(1, side));
    c.height = static_cast<int32_t>(random.OneIn(6) ? random.Between(1, 3) : random.Between(1, side));
    c.threads = static_cast<int32_t>(random.Between(1, 3));
    c.frames = static_cast<int32_t>(random.Between(6, 14));  // past the keyframe burst
    return c;
}

// Sizes no frame has: refused before anything is allocated, or, for an
// empty frame, an encoder that sends nothing.
void HostileSizes(FuzzReport& report) {
    const EncoderCase sizes[] = {
        {0, 0, 128, 1, 0},          {-1, 10, 128, 1, 0},       {10, -1, 128, 1, 0},
        {10, 10, 0, 1, 0},          {10, 10, -128, 1, 0},      {INT32_MAX, INT32_MAX, 128, 1, 0},
        {INT32_MAX, 1, 128, 1, 0},  {1, INT32_MAX, 128, 1, 0}, {10, 10, INT32_MAX, 1, 0},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0},
    };
    for (const EncoderCase& c : sizes) {
        report.NextCase();
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in tiles of " +
                                 std::to_string(c.tileSize);
        try {
            TileEncoder encoder(c.width, c.height, c.tileSize, c.threads);
            report.Check(c.width == 0 || c.height == 0, "an encoder was made for " + what);
            report.Check(encoder.EncodeFrame(nullptr).empty(), "tiles of an empty frame: " + what);
        } catch (const std::invalid_argument&) {
        }
    }
}

}  // namespace

void FuzzEncoder(FuzzRandom& random, int64_t iterations, FuzzReport& report) {
    HostileSizes(report);
    // Seeds: a single pixel, a single row and column, one partial tile.
    const EncoderCase seeds[] = {{1, 1, 128, 1, 8}, {300, 1, 128, 2, 8}, {1, 300, 128, 2, 8}, {129, 129, 128, 3, 8},
                                 {5, 3, 1, 2, 8}};
    for (const EncoderCase& c : seeds) RunCase(random, c, report);
    for (int64_t i = 0; i < iterations; ++i) RunCase(random, RandomCase(random), report);
}
