#include "encoder/tile_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <turbojpeg.h>

#include "common/keyframe_burst.h"
#include "common/log_sink.h"
#include "encoder/byte_chunk.h"
#include "encoder/thread_count.h"

namespace {

using byte_chunk::BothEqual;
using byte_chunk::Chunk;
using byte_chunk::EqualBytes;
using byte_chunk::Load;
constexpr int32_t kJpegQuality = 70;
constexpr int32_t kSampledRowStep = TileEncoder::kChangeTestRowStep;
constexpr int32_t kPixelsPerChunk = 4;   // one chunk = 16 bytes of one row
constexpr int kHalfChunkThreshold = 40;  // per 8-byte half, exclusive
constexpr int kChangedChunksPerTile = 4;
constexpr int32_t kCopyRowsAhead = 4;  // prefetch distance when copying a tile
constexpr int32_t kMinQuality = 1;
constexpr int32_t kMaxQuality = 100;
constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxPixels = kMaxBytes / 4;

// Every byte offset into a frame is kept within a signed 32-bit integer, so
// sizes whose frame, row or tile would need more bytes are refused up front.
void ValidateSizes(int32_t width, int32_t height, int32_t tileSize) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 0 || height < 0) {
        throw std::invalid_argument("TileEncoder: frame size " + size + " must not be negative");
    }
    if (tileSize <= 0) {
        throw std::invalid_argument("TileEncoder: tile size " + std::to_string(tileSize) +
                                    " must be positive");
    }
    // Pixel counts are compared with kMaxBytes / 4 so that the products
    // themselves cannot overflow: n * 4 > kMaxBytes exactly when n > kMaxBytes / 4.
    if (width > kMaxPixels || int64_t{width} * height > kMaxPixels) {
        throw std::invalid_argument("TileEncoder: a " + size + " frame needs more than " +
                                    std::to_string(kMaxBytes) + " bytes");
    }
    if (int64_t{tileSize} * tileSize > kMaxPixels) {
        throw std::invalid_argument("TileEncoder: a tile of " + std::to_string(tileSize) +
                                    " pixels square needs more than " + std::to_string(kMaxBytes) +
                                    " bytes");
    }
}

// Ceiling of length / tileSize, without the overflow of (length + tileSize - 1).
int32_t TileCount(int32_t length, int32_t tileSize) {
    return length / tileSize + (length % tileSize != 0 ? 1 : 0);
}

// The row length of the frame, once the sizes are found good: the first
// thing the constructor works out, so nothing is divided or allocated before.
int32_t ValidatedStride(int32_t width, int32_t height, int32_t tileSize) {
    ValidateSizes(width, height, tileSize);
    return width * 4;
}

size_t GridTiles(int32_t width, int32_t height, int32_t tileSize) {
    return static_cast<size_t>(TileCount(width, tileSize)) * static_cast<size_t>(TileCount(height, tileSize));
}

// What the frame-by-frame stream is compressed with unless told otherwise:
// fast to make, and soon replaced on a screen that changes.
constexpr JpegSettings kFrameSettings{kJpegQuality, TJSAMP_420, TJFLAG_FASTDCT};

// A refresh is what stays on the receiver's screen once it settles, so it
// keeps every colour sample and asks for the accurate DCT (TurboJPEG
// compresses with the fast one unless told otherwise): the fast one's
// rounding shows more as the quality rises, and a refresh is made once per
// still period, where the little time it saves does not matter.
JpegSettings RefreshSettings(int32_t quality) {
    return {std::clamp(quality, kMinQuality, kMaxQuality), TJSAMP_444, TJFLAG_ACCURATEDCT};
}

// A chunk already known to differ counts as changed when either 8-byte half's
// sum of absolute byte differences passes the threshold.
bool ChunkPassesThreshold(Chunk current, Chunk previous) {
    int low = 0;
    int high = 0;
    byte_chunk::HalfDifferences(current, previous, low, high);
    return low > kHalfChunkThreshold || high > kHalfChunkThreshold;
}

// The rows of a tile lie a whole frame row apart, each in its own page;
// asking for the next rows early lets their loads overlap instead of waiting
// on memory one row at a time.
void Prefetch(const uint8_t* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) {
        byte_chunk::PrefetchLine(p + b);
    }
}

// Counts one chunk into `changed` when it differs beyond the threshold;
// true once the tile has reached its number of changed chunks.
bool CountChunk(Chunk equal, Chunk current, Chunk previous, int& changed) {
    return !byte_chunk::AllEqual(equal) && ChunkPassesThreshold(current, previous) &&
           ++changed == kChangedChunksPerTile;
}

// Counts the changed chunks among `chunks` chunks of one sampled row;
// returns true as soon as the tile's count reaches its limit. Chunks are
// tested four at a time first: on a still desktop nearly every group is
// equal, and one test settles all 64 bytes.
bool RowReachesChangedLimit(const uint8_t* current, const uint8_t* previous, int32_t chunks,
                            int& changed) {
    int32_t k = 0;
    for (; k + 4 <= chunks; k += 4) {
        const uint8_t* c = current + 16 * k;
        const uint8_t* p = previous + 16 * k;
        const Chunk c0 = Load(c), c1 = Load(c + 16), c2 = Load(c + 32), c3 = Load(c + 48);
        const Chunk p0 = Load(p), p1 = Load(p + 16), p2 = Load(p + 32), p3 = Load(p + 48);
        const Chunk e0 = EqualBytes(c0, p0), e1 = EqualBytes(c1, p1);
        const Chunk e2 = EqualBytes(c2, p2), e3 = EqualBytes(c3, p3);
        if (byte_chunk::AllEqual(BothEqual(BothEqual(e0, e1), BothEqual(e2, e3)))) {
            continue;
        }
        if (CountChunk(e0, c0, p0, changed) || CountChunk(e1, c1, p1, changed) ||
            CountChunk(e2, c2, p2, changed) || CountChunk(e3, c3, p3, changed)) {
            return true;
        }
    }
    for (; k < chunks; ++k) {
        const Chunk c = Load(current + 16 * k);
        const Chunk p = Load(previous + 16 * k);
        if (CountChunk(EqualBytes(c, p), c, p, changed)) {
            return true;
        }
    }
    return false;
}

// The change test of one tile: only rows 0, 4, 8, ... and only the whole
// chunks of each row are read (the last tileWidth % 4 pixels are not).
// Rows equal to what was stored hold no changed chunk, so the count starts
// at the first sampled row that differs, found by the C library's memcmp,
// which is faster at telling equal bytes than the counting loop: a still
// tile costs no more than comparing its sampled rows.
bool TileChanged(const uint8_t* current, const uint8_t* previous, size_t stride,
                 int32_t tileWidth, int32_t tileHeight) {
    const int32_t chunks = tileWidth / kPixelsPerChunk;
    int changed = 0;
    const size_t sampledBytes = static_cast<size_t>(chunks) * 16;
    int32_t first = 0;
    while (first < tileHeight &&
           std::memcmp(current + first * stride, previous + first * stride, sampledBytes) == 0) {
        first += kSampledRowStep;
    }
    for (int32_t j = first; j < tileHeight; j += kSampledRowStep) {
        if (j + kSampledRowStep < tileHeight) {
            const size_t next = (j + kSampledRowStep) * stride;
            Prefetch(current + next, sampledBytes);
            Prefetch(previous + next, sampledBytes);
        }
        if (RowReachesChangedLimit(current + j * stride, previous + j * stride, chunks, changed)) {
            return true;
        }
    }
    return false;
}

// The exact test of the refresh: every row of the tile, every byte.
bool TileDiffers(const uint8_t* current, const uint8_t* previous, size_t stride, int32_t tileWidth,
                 int32_t tileHeight) {
    const size_t rowBytes = static_cast<size_t>(tileWidth) * 4;
    for (int32_t j = 0; j < tileHeight; ++j) {
        if (std::memcmp(current + j * stride, previous + j * stride, rowBytes) != 0) {
            return true;
        }
    }
    return false;
}

// The tile's rows, packed, for the raw fallback.
std::vector<uint8_t> RawTile(const uint8_t* tileStart, size_t stride, int32_t tileWidth, int32_t tileHeight) {
    const size_t rowBytes = static_cast<size_t>(tileWidth) * 4;
    std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(tileHeight));
    for (int32_t j = 0; j < tileHeight; ++j) {
        std::memcpy(raw.data() + j * rowBytes, tileStart + j * stride, rowBytes);
    }
    return raw;
}

// An encoder's own pool, opened only for sizes the encoder takes.
std::shared_ptr<CompressionPool> OwnPool(int32_t width, int32_t height, int32_t tileSize, int32_t threads) {
    ValidatedStride(width, height, tileSize);
    return std::make_shared<CompressionPool>(CompressionThreads(threads, GridTiles(width, height, tileSize)));
}

}  // namespace

TileEncoder::TileEncoder(int32_t width, int32_t height, int32_t tileSize)
    : TileEncoder(width, height, tileSize, 0) {}

TileEncoder::TileEncoder(int32_t width, int32_t height, int32_t tileSize, int32_t threads)
    : TileEncoder(width, height, tileSize, OwnPool(width, height, tileSize, threads)) {}

TileEncoder::TileEncoder(int32_t width, int32_t height, int32_t tileSize, std::shared_ptr<CompressionPool> sharedPool)
    : width(width), height(height), tileSize(tileSize), stride(ValidatedStride(width, height, tileSize)),
      tileColumns(TileCount(width, tileSize)),
      previousFrame(static_cast<size_t>(stride) * static_cast<size_t>(height), 0),
      frameCount(0), frameSettings(kFrameSettings), sentSinceRefresh(GridTiles(width, height, tileSize), 0),
      sentCount(0), pool(std::move(sharedPool)) {
    pool->ReserveOutput(std::min(tileSize, width), std::min(tileSize, height));
    if (HasCompressor()) {
        LogLine("[TileEncoder] libjpeg-turbo Initialized Successfully");
    } else {
        LogLine(std::string("[TileEncoder] tjInitCompress Failed: ") + tjGetErrorStr(), LogLevel::kError);
    }
}

void TileEncoder::SetFrameQuality(int32_t frameQuality, bool fullColour) {
    frameSettings.quality = std::clamp(frameQuality, kMinQuality, kMaxQuality);
    frameSettings.subsampling = fullColour ? TJSAMP_444 : TJSAMP_420;
}

TileEncoder::Place TileEncoder::PlaceOf(size_t index) const {
    const int32_t x = static_cast<int32_t>(index % static_cast<size_t>(tileColumns)) * tileSize;
    const int32_t y = static_cast<int32_t>(index / static_cast<size_t>(tileColumns)) * tileSize;
    const size_t offset = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {x, y, std::min(tileSize, width - x), std::min(tileSize, height - y), offset, index};
}

int32_t TileEncoder::TileRows() const {
    return tileColumns > 0 ? static_cast<int32_t>(TileTotal() / static_cast<size_t>(tileColumns)) : 0;
}

std::vector<uint8_t> TileEncoder::TileRowsTouched(const std::vector<RowSpan>& rows) const {
    std::vector<uint8_t> touched(static_cast<size_t>(TileRows()), 0);
    for (const std::vector<RowSpan>* spans : {&rows, &movedRows}) {
        for (const RowSpan& range : *spans) {
            const int32_t top = std::max(range.top, 0);
            const int32_t bottom = std::min(range.bottom, height);
            if (top < bottom) {
                std::fill(touched.begin() + top / tileSize, touched.begin() + (bottom - 1) / tileSize + 1, 1);
            }
        }
    }
    return touched;
}

bool TileEncoder::ApplyMoves(const std::vector<MoveRect>& moves) {
    if (frameCount < kKeyframeBurstFrames || keyframeRequested) {
        return false;
    }
    const bool fit = std::all_of(moves.begin(), moves.end(),
                                 [this](const MoveRect& move) { return MoveFits(move, width, height); });
    if (!fit) {
        return false;
    }
    for (const MoveRect& move : moves) {
        ApplyMove(move, width, previousFrame.data());
        movedRows.push_back(RowSpan{move.y, move.y + move.height});
        MarkMovedTiles(move);
    }
    return true;
}

// A moved tile shows what the receiver held at the source, which may be of
// the frame stream's quality: the refresh sends it again.
void TileEncoder::MarkMovedTiles(const MoveRect& move) {
    const size_t columns = static_cast<size_t>(tileColumns);
    const size_t firstRow = static_cast<size_t>(move.y / tileSize);
    const size_t lastRow = static_cast<size_t>((move.y + move.height - 1) / tileSize);
    const size_t firstColumn = static_cast<size_t>(move.x / tileSize);
    const size_t lastColumn = static_cast<size_t>((move.x + move.width - 1) / tileSize);
    for (size_t r = firstRow; r <= lastRow; ++r) {
        for (size_t c = firstColumn; c <= lastColumn; ++c) {
            uint8_t& sent = sentSinceRefresh[r * columns + c];
            sentCount += sent == 0 ? 1 : 0;
            sent = 1;
        }
    }
}

std::vector<TileEncoder::Place> TileEncoder::ChangedPlaces(const uint8_t* pixels,
                                                          const std::vector<uint8_t>& touchedTileRows) const {
    std::vector<Place> places;
    const size_t rowBytes = static_cast<size_t>(stride);
    const size_t columns = static_cast<size_t>(tileColumns);
    for (size_t r = 0; r < touchedTileRows.size(); ++r) {
        if (touchedTileRows[r] == 0) {
            continue;
        }
        for (size_t i = r * columns; i < (r + 1) * columns; ++i) {
            const Place p = PlaceOf(i);
            if (TileChanged(pixels + p.offset, previousFrame.data() + p.offset, rowBytes, p.width, p.height)) {
                places.push_back(p);
            }
        }
    }
    return places;
}

std::vector<TileEncoder::Place> TileEncoder::AllPlaces() const {
    std::vector<Place> places;
    places.reserve(TileTotal());
    for (size_t i = 0; i < TileTotal(); ++i) {
        places.push_back(PlaceOf(i));
    }
    return places;
}

std::vector<Tile> TileEncoder::EncodeFrame(const uint8_t* pixels) {
    return EncodeFrame(pixels, {RowSpan{0, height}});
}

std::vector<Tile> TileEncoder::EncodeFrame(const uint8_t* pixels, const std::vector<RowSpan>& changedRows) {
    if (pixels == nullptr) {
        return {};
    }
    // The burst and a requested keyframe send every tile, whatever changed;
    // only the burst's frames are counted.
    const bool burst = frameCount < kKeyframeBurstFrames;
    const bool keyframe = keyframeRequested;
    const std::vector<Place> places =
        burst || keyframe ? AllPlaces() : ChangedPlaces(pixels, TileRowsTouched(changedRows));
    // Marked before emission: should it throw half-way, the next refresh
    // still resends what may have reached previousFrame unsent.
    MarkSent(places);
    movedRows.clear();
    std::vector<Tile> tiles = EmitTiles(pixels, places, frameSettings);
    keyframeRequested = false;

    if (burst && !keyframe) {
        ++frameCount;
        if (frameCount == kKeyframeBurstFrames) {
            LogLine("[TileEncoder] Keyframe burst complete (" + std::to_string(kKeyframeBurstFrames) + " frames)");
        }
    }
    return tiles;
}

std::vector<Tile> TileEncoder::EncodeRefresh(const uint8_t* pixels, int32_t refreshQuality) {
    if (pixels == nullptr) {
        return {};
    }
    std::vector<Place> places;
    const size_t rowBytes = static_cast<size_t>(stride);
    for (size_t i = 0; i < TileTotal(); ++i) {
        const Place p = PlaceOf(i);
        if (sentSinceRefresh[i] != 0 || recordRowStep != 1 ||
            TileDiffers(pixels + p.offset, previousFrame.data() + p.offset, rowBytes, p.width, p.height)) {
            places.push_back(p);
        }
    }
    // As in EncodeFrame: should emission throw, what it may have stored
    // stays marked, and the next refresh sends it again.
    MarkSent(places);
    std::vector<Tile> tiles = EmitTiles(pixels, places, RefreshSettings(refreshQuality));
    std::fill(sentSinceRefresh.begin(), sentSinceRefresh.end(), 0);
    sentCount = 0;
    return tiles;
}

void TileEncoder::MarkSent(const std::vector<Place>& places) {
    for (const Place& p : places) {
        uint8_t& sent = sentSinceRefresh[p.index];
        sentCount += sent == 0 ? 1 : 0;
        sent = 1;
    }
}

std::vector<Tile> TileEncoder::EmitTiles(const uint8_t* pixels, const std::vector<Place>& places,
                                         const JpegSettings& settings) {
    if (places.empty()) {
        return {};  // a still screen: no batch, no wake-up
    }
    std::vector<Tile> tiles(places.size());
    std::vector<std::string> failures(places.size());
    pool->Run(places.size(), [&](JpegCompressor* compressor, size_t i) {
        EmitTile(pixels, places[i], settings, compressor, tiles[i], failures[i]);
    });
    // Written here, on the caller's thread, so that the lines come in tile
    // order and never interleave with the caller's own output.
    for (const std::string& failure : failures) {
        if (!failure.empty()) {
            LogLine("[TileEncoder] CompressTile Failed! Defaulting to raw. (" + failure + ")", LogLevel::kWarn);
        }
    }
    return tiles;
}

void TileEncoder::EmitTile(const uint8_t* pixels, const Place& place, const JpegSettings& settings,
                           JpegCompressor* compressor, Tile& tile, std::string& failure) {
    tile.x = place.x;
    tile.y = place.y;
    tile.width = place.width;
    tile.height = place.height;
    StoreTile(pixels, place);
    const uint8_t* tileStart = pixels + place.offset;
    if (compressor != nullptr) {
        if (compressor->Compress(tileStart, place.width, place.height, stride, settings, tile.data)) {
            return;
        }
        failure = compressor->FailureReason();
    }
    tile.data = RawTile(tileStart, static_cast<size_t>(stride), place.width, place.height);
}

// previousFrame takes the tile before and regardless of its compression.
// Tiles are disjoint, so the pool's threads store theirs side by side.
void TileEncoder::StoreTile(const uint8_t* pixels, const Place& place) {
    const size_t rowBytes = static_cast<size_t>(place.width) * 4;
    const uint8_t* tileStart = pixels + place.offset;
    uint8_t* stored = previousFrame.data() + place.offset;
    const int32_t step = recordRowStep;
    for (int32_t j = 0; j < place.height; j += step) {
        if (j + kCopyRowsAhead * step < place.height) {
            const size_t ahead = static_cast<size_t>(j + kCopyRowsAhead * step) * stride;
            Prefetch(tileStart + ahead, rowBytes);
            Prefetch(stored + ahead, rowBytes);
        }
        std::memcpy(stored + static_cast<size_t>(j) * stride, tileStart + static_cast<size_t>(j) * stride, rowBytes);
    }
}

bool TileEncoder::CompressTile(const uint8_t* pixels, int32_t tileWidth, int32_t tileHeight,
                               std::vector<uint8_t>& out) {
    return pool->RunAlone([&](JpegCompressor* compressor) {
        return compressor != nullptr &&
               compressor->Compress(pixels, tileWidth, tileHeight, tileWidth * 4, frameSettings, out);
    });
}
