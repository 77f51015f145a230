#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/tile_encoder.h"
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

// Runs `body` and returns what it wrote to standard output through C stdio.
template <typename Body>
std::string CapturedStdout(Body&& body) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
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
inline std::unique_ptr<TileEncoder> MakeRawEncoder(int32_t w, int32_t h, int32_t tileSize) {
    TurboJpegFaults::Get().failInit = true;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(w, h, tileSize); });
    TurboJpegFaults::Get().failInit = false;
    return encoder;
}

// Runs the five burst frames with `frame`, so that previousFrame equals it.
inline void FinishBurst(TileEncoder& encoder, const Frame& frame) {
    CapturedStdout([&] {
        for (int32_t n = encoder.FrameCount(); n < 5; ++n) {
            encoder.EncodeFrame(frame.pixels.data());
        }
    });
    ASSERT_EQ(encoder.FrameCount(), 5);
}
