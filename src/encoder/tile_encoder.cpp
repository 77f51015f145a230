#include "encoder/tile_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "encoder/bgra_to_rgb.h"

namespace {

constexpr int32_t kKeyframeBurstFrames = 5;
constexpr int32_t kJpegQuality = 70;
constexpr int32_t kSampledRowStep = 4;   // rows 0, 4, 8, ... of each tile
constexpr int32_t kPixelsPerChunk = 4;   // one chunk = 16 bytes of one row
constexpr int kHalfChunkThreshold = 40;  // per 8-byte half, exclusive
constexpr int kChangedChunksPerTile = 4;
constexpr int32_t kCopyRowsAhead = 4;  // prefetch distance when copying a tile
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

bool AllBytesEqual(__m128i equal) {
    return _mm_movemask_epi8(equal) == 0xFFFF;
}

// A chunk already known to differ counts as changed when either 8-byte half's
// sum of absolute byte differences passes the threshold.
bool ChunkPassesThreshold(__m128i current, __m128i previous) {
    const __m128i sums = _mm_sad_epu8(current, previous);
    const int low = _mm_cvtsi128_si32(sums);
    const int high = _mm_extract_epi16(sums, 4);
    return low > kHalfChunkThreshold || high > kHalfChunkThreshold;
}

// The rows of a tile lie a whole frame row apart, each in its own page;
// asking for the next rows early lets their loads overlap instead of waiting
// on memory one row at a time.
void Prefetch(const uint8_t* p, size_t bytes) {
    for (size_t b = 0; b < bytes; b += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p + b), _MM_HINT_T0);
    }
}

__m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Counts one chunk into `changed` when it differs beyond the threshold;
// true once the tile has reached its number of changed chunks.
bool CountChunk(__m128i equal, __m128i current, __m128i previous, int& changed) {
    return !AllBytesEqual(equal) && ChunkPassesThreshold(current, previous) &&
           ++changed == kChangedChunksPerTile;
}

// Counts the changed chunks among `chunks` chunks of one sampled row;
// returns true as soon as the tile's count reaches its limit. Chunks are
// tested four at a time first: on a still desktop nearly every group is
// equal, and one movemask settles all 64 bytes.
bool RowReachesChangedLimit(const uint8_t* current, const uint8_t* previous, int32_t chunks,
                            int& changed) {
    int32_t k = 0;
    for (; k + 4 <= chunks; k += 4) {
        const uint8_t* c = current + 16 * k;
        const uint8_t* p = previous + 16 * k;
        const __m128i c0 = Load(c), c1 = Load(c + 16), c2 = Load(c + 32), c3 = Load(c + 48);
        const __m128i p0 = Load(p), p1 = Load(p + 16), p2 = Load(p + 32), p3 = Load(p + 48);
        const __m128i e0 = _mm_cmpeq_epi8(c0, p0), e1 = _mm_cmpeq_epi8(c1, p1);
        const __m128i e2 = _mm_cmpeq_epi8(c2, p2), e3 = _mm_cmpeq_epi8(c3, p3);
        if (AllBytesEqual(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3)))) {
            continue;
        }
        if (CountChunk(e0, c0, p0, changed) || CountChunk(e1, c1, p1, changed) ||
            CountChunk(e2, c2, p2, changed) || CountChunk(e3, c3, p3, changed)) {
            return true;
        }
    }
    for (; k < chunks; ++k) {
        const __m128i c = Load(current + 16 * k);
        const __m128i p = Load(previous + 16 * k);
        if (CountChunk(_mm_cmpeq_epi8(c, p), c, p, changed)) {
            return true;
        }
    }
    return false;
}

// The change test of one tile: only rows 0, 4, 8, ... and only the whole
// chunks of each row are read (the last tileWidth % 4 pixels are not).
bool TileChanged(const uint8_t* current, const uint8_t* previous, size_t stride,
                 int32_t tileWidth, int32_t tileHeight) {
    const int32_t chunks = tileWidth / kPixelsPerChunk;
    int changed = 0;
    const size_t sampledBytes = static_cast<size_t>(chunks) * 16;
    for (int32_t j = 0; j < tileHeight; j += kSampledRowStep) {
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

struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

TileEncoder::TileEncoder(int32_t width, int32_t height, int32_t tileSize)
    : TileEncoder(width, height, tileSize, 0) {}

TileEncoder::TileEncoder(int32_t width, int32_t height, int32_t tileSize, int32_t /*threads*/)
    : width(width), height(height), tileSize(tileSize), stride(0), frameCount(0),
      compressor(nullptr), quality(kJpegQuality), threads(1), sentCount(0) {
    ValidateSizes(width, height, tileSize);
    stride = width * 4;
    previousFrame.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    sentSinceRefresh.assign(
        static_cast<size_t>(TileCount(width, tileSize)) * static_cast<size_t>(TileCount(height, tileSize)), 0);

    compressor = tjInitCompress();
    if (compressor != nullptr) {
        printf("[TileEncoder] libjpeg-turbo Initialized Successfully\n");
    } else {
        printf("[TileEncoder] tjInitCompress Failed: %s\n", tjGetErrorStr());
    }
}

TileEncoder::~TileEncoder() {
    if (compressor != nullptr) {
        tjDestroy(compressor);
        compressor = nullptr;
    }
}

std::vector<Tile> TileEncoder::EncodeFrame(const uint8_t* pixels) {
    std::vector<Tile> tiles;
    if (pixels == nullptr) {
        return tiles;
    }
    const bool burst = frameCount < kKeyframeBurstFrames;
    const int32_t tileRows = TileCount(height, tileSize);
    const int32_t tileColumns = TileCount(width, tileSize);
    if (burst) {
        tiles.reserve(static_cast<size_t>(tileRows) * static_cast<size_t>(tileColumns));
    }

    const size_t rowBytes = static_cast<size_t>(stride);
    for (int32_t r = 0; r < tileRows; ++r) {
        for (int32_t c = 0; c < tileColumns; ++c) {
            const int32_t x = c * tileSize;
            const int32_t y = r * tileSize;
            const int32_t tileWidth = std::min(tileSize, width - x);
            const int32_t tileHeight = std::min(tileSize, height - y);
            const size_t offset = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
            if (!burst && !TileChanged(pixels + offset, previousFrame.data() + offset, rowBytes,
                                       tileWidth, tileHeight)) {
                continue;
            }
            tiles.push_back(EmitTile(pixels + offset, offset, x, y, tileWidth, tileHeight,
                                     {quality, TJSAMP_420, TJFLAG_FASTDCT}));
            uint8_t& sent = sentSinceRefresh[static_cast<size_t>(r) * tileColumns + c];
            sentCount += sent == 0 ? 1 : 0;
            sent = 1;
        }
    }

    if (burst) {
        ++frameCount;
        if (frameCount == kKeyframeBurstFrames) {
            printf("[TileEncoder] Keyframe burst complete (%d frames)\n", kKeyframeBurstFrames);
        }
    }
    return tiles;
}

std::vector<Tile> TileEncoder::EncodeRefresh(const uint8_t* pixels, int32_t refreshQuality) {
    std::vector<Tile> tiles;
    if (pixels == nullptr) {
        return tiles;
    }
    const int32_t tileRows = TileCount(height, tileSize);
    const int32_t tileColumns = TileCount(width, tileSize);
    const size_t rowBytes = static_cast<size_t>(stride);
    for (int32_t r = 0; r < tileRows; ++r) {
        for (int32_t c = 0; c < tileColumns; ++c) {
            const int32_t x = c * tileSize;
            const int32_t y = r * tileSize;
            const int32_t tileWidth = std::min(tileSize, width - x);
            const int32_t tileHeight = std::min(tileSize, height - y);
            const size_t offset = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
            uint8_t& sent = sentSinceRefresh[static_cast<size_t>(r) * tileColumns + c];
            if (sent == 0 && !TileDiffers(pixels + offset, previousFrame.data() + offset, rowBytes,
                                          tileWidth, tileHeight)) {
                continue;
            }
            sent = 0;
            tiles.push_back(EmitTile(pixels + offset, offset, x, y, tileWidth, tileHeight,
                                     {refreshQuality, TJSAMP_444, 0}));
        }
    }
    sentCount = 0;
    return tiles;
}

Tile TileEncoder::EmitTile(const uint8_t* tileStart, size_t offset, int32_t x, int32_t y,
                           int32_t tileWidth, int32_t tileHeight, const JpegSettings& settings) {
    const size_t rowBytes = static_cast<size_t>(tileWidth) * 4;
    std::vector<uint8_t> raw;
    raw.reserve(rowBytes * static_cast<size_t>(tileHeight));
    uint8_t* stored = previousFrame.data() + offset;
    for (int32_t j = 0; j < tileHeight; ++j) {
        const uint8_t* row = tileStart + static_cast<size_t>(j) * stride;
        if (j + kCopyRowsAhead < tileHeight) {
            const size_t ahead = static_cast<size_t>(j + kCopyRowsAhead) * stride;
            Prefetch(tileStart + ahead, rowBytes);
            Prefetch(stored + ahead, rowBytes);
        }
        raw.insert(raw.end(), row, row + rowBytes);
        std::memcpy(stored + static_cast<size_t>(j) * stride, row, rowBytes);
    }

    Tile tile{x, y, tileWidth, tileHeight, {}};
    if (compressor != nullptr) {
        if (!Compress(raw.data(), tileWidth, tileHeight, settings, tile.data)) {
            printf("[TileEncoder] CompressTile Failed! Defaulting to raw.\n");
            tile.data = std::move(raw);
        }
    } else {
        tile.data = std::move(raw);
    }
    return tile;
}

bool TileEncoder::CompressTile(const uint8_t* pixels, int32_t width, int32_t height,
                               std::vector<uint8_t>& out) {
    return Compress(pixels, width, height, {quality, TJSAMP_420, TJFLAG_FASTDCT}, out);
}

bool TileEncoder::Compress(const uint8_t* pixels, int32_t width, int32_t height,
                           const JpegSettings& settings, std::vector<uint8_t>& out) {
    if (compressor == nullptr) {
        return false;
    }
    const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Left uninitialised: the conversion writes every byte.
    std::unique_ptr<uint8_t[]> rgb(new uint8_t[pixelCount * 3]);
    BgraToRgb(pixels, rgb.get(), pixelCount);

    unsigned char* jpegBuffer = nullptr;
    unsigned long jpegSize = 0;
    const int result = tjCompress2(compressor, rgb.get(), width, 0, height, TJPF_RGB, &jpegBuffer,
                                   &jpegSize, settings.subsampling, settings.quality, settings.flags);
    // Owns whatever TurboJPEG allocated, also when the compression failed
    // or copying into `out` throws.
    std::unique_ptr<unsigned char, TjFree> jpeg(jpegBuffer);
    if (result != 0) {
        return false;
    }
    out.assign(jpeg.get(), jpeg.get() + jpegSize);
    return true;
}
