#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/move_rect.h"
#include "common/row_span.h"
#include "encoder/compression_pool.h"
#include "encoder/jpeg_compressor.h"
#include "encoder/tile.h"

// Cuts frames into square tiles and decides which to send: every tile during
// the first frames (the keyframe burst), afterwards only the tiles whose
// sampled pixels differ enough from what was last sent for that place. Each
// emitted tile is compressed to JPEG, or carries its raw pixels when no
// compressor is open or compression failed. The tiles of one frame are
// compressed on a small pool of threads; the result is the same, byte for
// byte, whatever the number of threads. An encoder takes calls from one
// thread at a time, whichever thread that is; console lines are written
// only by the calling thread. Destroying an encoder stops and joins its
// threads, so it belongs on an ordinary code path (stopCapture, an
// environment's clean-up), not in a static destructor or a DLL's unload.
class TileEncoder {
public:
    // Throws std::invalid_argument, before allocating anything, for sizes
    // whose byte offsets would not fit in a signed 32-bit integer.
    TileEncoder(int32_t width, int32_t height, int32_t tileSize);
    // `threads`: how many threads compress the tiles of one frame; 0 or
    // less takes the default (QUILLMERE_THREADS, else the machine's cores,
    // capped). Never more threads than tiles.
    TileEncoder(int32_t width, int32_t height, int32_t tileSize, int32_t threads);
    // The same, compressing on `pool`, which other encoders may share (they
    // take turns, a frame's batch at a time). Not null.
    TileEncoder(int32_t width, int32_t height, int32_t tileSize, std::shared_ptr<CompressionPool> pool);

    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // `pixels`: one frame of `height` rows of `width` * 4 bytes (B, G, R, A),
    // or null. Returns the tiles to send, top row first, left to right.
    std::vector<Tile> EncodeFrame(const uint8_t* pixels);
    // The same, for a caller that knows where the frame changed: the rows
    // outside `changedRows` (in any order, overlapping or not, clipped to
    // the frame) hold what they held at the previous EncodeFrame call.
    // Tiles none of whose rows are in `changedRows` are not tested, since
    // the test could not answer otherwise than it last did: it compares the
    // tile with what was last stored for it, a tile it passed was stored as
    // sent, and a refresh only ever stores the frame's own pixels, which
    // compare as unchanged. The tiles are exactly those of
    // EncodeFrame(pixels), for a fraction of the reading on a large frame.
    std::vector<Tile> EncodeFrame(const uint8_t* pixels, const std::vector<RowSpan>& changedRows);

    // The receiver copies each of `moves`, in order, within its picture
    // before it draws the next frame's tiles; this moves the record of sent
    // pixels the same way, so that the next EncodeFrame sends only the tiles
    // whose pixels differ from the moved record. That frame tests every tile
    // a move lands on, whatever its changed rows say, and the next refresh
    // resends them. Returns false, changing nothing, when the next
    // EncodeFrame sends every tile anyway (burst, requested keyframe) or a
    // move does not fit the frame: the moves are then not to be sent.
    bool ApplyMoves(const std::vector<MoveRect>& moves);

    // Heals what the sampled change test let through: returns, in grid
    // order, every tile whose pixels differ in any byte from what was last
    // sent for it, and every tile sent since the last refresh, compressed at
    // `quality` (clamped to 1..100) with full-resolution colour (4:4:4).
    // Stores what it sends and clears the record of sent tiles; empty when
    // there is nothing to refresh or `pixels` is null.
    std::vector<Tile> EncodeRefresh(const uint8_t* pixels, int32_t quality);

    // The next EncodeFrame sends every tile, as a burst frame does, without
    // counting as one. Requests before it are one request.
    void RequestKeyframe() { keyframeRequested = true; }
    bool KeyframePending() const { return keyframeRequested; }

    // What EncodeFrame and CompressTile compress with from here on: JPEG
    // `quality` (clamped to 1..100), with colour at half resolution in each
    // direction (4:2:0) or, `fullColour`, at full (4:4:4). Until called:
    // quality 70, 4:2:0. A refresh keeps its own settings.
    void SetFrameQuality(int32_t quality, bool fullColour);

    // From here on the record of sent pixels keeps only the rows that the
    // change test reads (0, 4, 8, ... of each tile): a quarter of the copy
    // per sent tile, for a caller that never refreshes. EncodeFrame sends
    // the same tiles as before; EncodeRefresh, with no exact record to
    // compare with, takes every tile for one that differs.
    void RecordSampledRowsOnly() { recordRowStep = kChangeTestRowStep; }
    // The change test reads rows 0, kChangeTestRowStep, 2 * kChangeTestRowStep ... of each tile.
    static constexpr int32_t kChangeTestRowStep = 4;

    // Whether any tile was sent since the last refresh.
    bool RefreshPending() const { return sentCount > 0; }

    // Runs work(0 .. count - 1) on the encoder's pool, in turn with its
    // frames' batches, and returns once all are done: for the capture's
    // copy of a large change, which the same threads then compress.
    void RunOnPool(size_t count, const std::function<void(size_t)>& work) {
        pool->Run(count, [&work](JpegCompressor*, size_t i) { work(i); });
    }

    // Threads that compress tiles, the caller's included; 0 when no
    // compressor could be opened.
    int32_t Threads() const { return pool->Size(); }

    // Compresses one packed B, G, R, A tile into `out` (empty on entry) with
    // the settings of EncodeFrame. Returns false, leaving `out` untouched,
    // when there is no compressor or compression failed.
    bool CompressTile(const uint8_t* pixels, int32_t width, int32_t height, std::vector<uint8_t>& out);

    int32_t FrameCount() const { return frameCount; }
    // The rows of previousFrame that are kept: every `RecordRowStep()`-th
    // row of each tile, from its first (1: all of them).
    int32_t RecordRowStep() const { return recordRowStep; }
    const std::vector<uint8_t>& PreviousFrame() const { return previousFrame; }
    bool HasCompressor() const { return pool->Size() > 0; }

private:
    // Where one tile of the grid lies.
    struct Place {
        int32_t x, y, width, height;
        size_t offset;  // of its first byte in a frame
        size_t index;   // in grid order
    };

    size_t TileTotal() const { return sentSinceRefresh.size(); }
    int32_t TileRows() const;
    Place PlaceOf(size_t index) const;
    // One flag per row of tiles: whether any of its rows is in `rows` or
    // in movedRows.
    std::vector<uint8_t> TileRowsTouched(const std::vector<RowSpan>& rows) const;
    void MarkMovedTiles(const MoveRect& move);
    // The tiles of the touched rows of tiles that the change test passes,
    // in grid order.
    std::vector<Place> ChangedPlaces(const uint8_t* pixels, const std::vector<uint8_t>& touchedTileRows) const;
    std::vector<Place> AllPlaces() const;
    void MarkSent(const std::vector<Place>& places);

    // Stores the tiles at `places` in previousFrame and compresses them on
    // the pool; writes the failure lines afterwards, in tile order.
    std::vector<Tile> EmitTiles(const uint8_t* pixels, const std::vector<Place>& places,
                                const JpegSettings& settings);
    // One tile's share of that work, on whichever thread takes it.
    void EmitTile(const uint8_t* pixels, const Place& place, const JpegSettings& settings,
                  JpegCompressor* compressor, Tile& tile, std::string& failure);
    void StoreTile(const uint8_t* pixels, const Place& place);

    int32_t width;
    int32_t height;
    int32_t tileSize;
    int32_t stride;
    int32_t tileColumns;
    std::vector<uint8_t> previousFrame;
    int32_t frameCount;
    bool keyframeRequested = false;
    JpegSettings frameSettings;
    int32_t recordRowStep = 1;
    std::vector<uint8_t> sentSinceRefresh;  // one flag per tile, grid order
    size_t sentCount;                       // flags set
    // Where moves landed since the last EncodeFrame: the record changed there.
    std::vector<RowSpan> movedRows;
    std::shared_ptr<CompressionPool> pool;  // opened last: after the sizes are known good
};
