#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "encoder/jpeg_compressor.h"
#include "encoder/tile_encoder.h"
#include "test/encoder/bgra_to_rgb.h"
#include "test/support/captured_log.h"
#include "turbojpeg_faults.h"

// A frame of packed B, G, R, A pixels.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    Frame(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, 0) {}

    uint8_t* At(int32_t x, int32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
    const uint8_t* At(int32_t x, int32_t y) const {
        return pixels.data() + (size_t(y) * width + x) * 4;
    }

    // A picture where every byte depends on its place, so that a misplaced
    // row or column shows; values stay within 60..200, leaving room for
    // changes of either sign.
    static Frame Patterned(int32_t w, int32_t h) {
        Frame f(w, h);
        for (size_t i = 0; i < f.pixels.size(); ++i) {
            f.pixels[i] = uint8_t(60 + (i * 7 + i / 4093) % 141);
        }
        return f;
    }

    // The bytes of the rectangle (x, y, w, h), rows packed.
    std::vector<uint8_t> Region(int32_t x, int32_t y, int32_t w, int32_t h) const {
        std::vector<uint8_t> out;
        for (int32_t j = 0; j < h; ++j) {
            const uint8_t* row = At(x, y + j);
            out.insert(out.end(), row, row + size_t(w) * 4);
        }
        return out;
    }
};

// The settings of the two kinds of tile.
constexpr JpegSettings kFrameJpeg{70, TJSAMP_420, TJFLAG_FASTDCT};
constexpr JpegSettings kRefreshJpeg{90, TJSAMP_444, TJFLAG_ACCURATEDCT};

// The failure line for a tile that failed in this way.
inline std::string FailureLine(Failure failure) {
    return "[TileEncoder] CompressTile Failed! Defaulting to raw. (" + FailureReason(failure) + ")\n";
}

struct Decoded {
    int width = 0;
    int height = 0;
    int subsampling = -1;
    std::vector<uint8_t> rgb;
};

inline Decoded Decode(const std::vector<uint8_t>& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int colorspace = 0;
    unsigned char* data = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &d.subsampling, &colorspace) == 0) {
        d.rgb.resize(size_t(d.width) * d.height * 3);
        if (tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) {
            d.rgb.clear();
        }
    }
    tjDestroy(h);
    return d;
}

inline bool IsJpeg(const std::vector<uint8_t>& data) {
    return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 &&
           data[data.size() - 2] == 0xFF && data[data.size() - 1] == 0xD9;
}

// Largest difference of the decoded picture from the source pixels.
inline int MaxError(const Decoded& d, const std::vector<uint8_t>& bgra) {
    int worst = 0;
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
        worst = std::max({worst, std::abs(d.rgb[3 * i] - bgra[4 * i + 2]),
                          std::abs(d.rgb[3 * i + 1] - bgra[4 * i + 1]),
                          std::abs(d.rgb[3 * i + 2] - bgra[4 * i])});
    }
    return worst;
}

// A tile compressed the way the encoder once did it: packed B, G, R, A
// converted to R, G, B, then compressed with a pitch of 0. The reference of
// the in-place compression.
inline std::vector<uint8_t> RgbPathJpeg(const std::vector<uint8_t>& bgra, int32_t w, int32_t h,
                                        const JpegSettings& settings) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    BgraToRgbPlain(bgra.data(), rgb.data(), size_t(w) * h);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, settings.subsampling,
                    settings.quality, settings.flags) == 0) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// Tiles as comparable values: place, size and bytes.
inline std::vector<std::pair<std::vector<int32_t>, std::vector<uint8_t>>> TileValues(const std::vector<Tile>& tiles) {
    std::vector<std::pair<std::vector<int32_t>, std::vector<uint8_t>>> values;
    for (const Tile& t : tiles) values.push_back({{t.x, t.y, t.width, t.height}, t.data});
    return values;
}

// Runs `body` and returns the lines it logged, each ended by a newline as
// the console shows them.
template <typename Body>
std::string LoggedText(Body&& body) {
    CapturedLog log;
    body();
    std::string text;
    for (const std::string& line : log.Take()) {
        text += line + "\n";
    }
    return text;
}

inline int CountOccurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// An encoder whose compressor failed to open, so that its tiles carry raw
// pixels that a test can compare with the frame.
inline std::unique_ptr<TileEncoder> MakeEncoder(int32_t w, int32_t h, int32_t tileSize, int32_t threads = 0) {
    std::unique_ptr<TileEncoder> encoder;
    LoggedText([&] { encoder = std::make_unique<TileEncoder>(w, h, tileSize, threads); });
    return encoder;
}

inline std::unique_ptr<TileEncoder> MakeRawEncoder(int32_t w, int32_t h, int32_t tileSize) {
    TurboJpegFaults::Get().failInit = true;
    std::unique_ptr<TileEncoder> encoder;
    LoggedText([&] { encoder = std::make_unique<TileEncoder>(w, h, tileSize); });
    TurboJpegFaults::Get().failInit = false;
    return encoder;
}

// Runs the five burst frames with `frame`, so that previousFrame equals it.
inline void FinishBurst(TileEncoder& encoder, const Frame& frame) {
    LoggedText([&] {
        for (int32_t n = encoder.FrameCount(); n < 5; ++n) {
            encoder.EncodeFrame(frame.pixels.data());
        }
    });
    ASSERT_EQ(encoder.FrameCount(), 5);
}
