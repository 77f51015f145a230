#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <turbojpeg.h>

#include "encoder/tile.h"

// Cuts frames into square tiles and decides which to send: every tile during
// the first frames (the keyframe burst), afterwards only the tiles whose
// sampled pixels differ enough from what was last sent for that place. Each
// emitted tile is compressed to JPEG, or carries its raw pixels when no
// compressor is open or compression failed.
class TileEncoder {
public:
    // Throws std::invalid_argument, before allocating anything, for sizes
    // whose byte offsets would not fit in a signed 32-bit integer.
    TileEncoder(int32_t width, int32_t height, int32_t tileSize);
    // `threads`: how many threads compress the tiles of one frame; 0 or
    // less takes the default (QUILLMERE_THREADS, else the machine's cores).
    TileEncoder(int32_t width, int32_t height, int32_t tileSize, int32_t threads);
    ~TileEncoder();

    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // `pixels`: one frame of `height` rows of `width` * 4 bytes (B, G, R, A),
    // or null. Returns the tiles to send, top row first, left to right.
    std::vector<Tile> EncodeFrame(const uint8_t* pixels);

    // Heals what the sampled change test let through: returns, in grid
    // order, every tile whose pixels differ in any byte from what was last
    // sent for it, and every tile sent since the last refresh, compressed at
    // `quality` with full-resolution colour. Stores what it sends; empty when
    // there is nothing to refresh or `pixels` is null.
    std::vector<Tile> EncodeRefresh(const uint8_t* pixels, int32_t quality);

    // Whether any tile was sent since the last refresh.
    bool RefreshPending() const { return sentCount > 0; }

    // How many threads compress tiles.
    int32_t Threads() const { return threads; }

    // Compresses one packed B, G, R, A tile into `out` (empty on entry).
    // Returns false, leaving `out` untouched, when there is no compressor or
    // compression failed.
    bool CompressTile(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>& out);

    int32_t FrameCount() const { return frameCount; }
    const std::vector<uint8_t>& PreviousFrame() const { return previousFrame; }
    bool HasCompressor() const { return compressor != nullptr; }

private:
    struct JpegSettings {
        int32_t quality;
        int subsampling;
        int flags;
    };

    // Copies one tile into its own buffer and into previousFrame, then
    // compresses it (or keeps the raw pixels).
    Tile EmitTile(const uint8_t* tileStart, size_t offset, int32_t x, int32_t y, int32_t tileWidth,
                  int32_t tileHeight, const JpegSettings& settings);
    bool Compress(const uint8_t* pixels, int32_t width, int32_t height, const JpegSettings& settings,
                  std::vector<uint8_t>& out);

    int32_t width;
    int32_t height;
    int32_t tileSize;
    int32_t stride;
    std::vector<uint8_t> previousFrame;
    int32_t frameCount;
    tjhandle compressor;
    int32_t quality;
    int32_t threads;
    std::vector<uint8_t> sentSinceRefresh;  // one flag per tile, grid order
    size_t sentCount;
};
