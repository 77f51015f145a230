#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

const std::string kFailureLine = "[TileEncoder] CompressTile Failed! Defaulting to raw.\n";

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

Decoded Decode(const std::vector<uint8_t>& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    unsigned char* data = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
        d.rgb.resize(size_t(d.width) * d.height * 3);
        if (tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) {
            d.rgb.clear();
        }
    }
    tjDestroy(h);
    return d;
}

bool IsJpeg(const std::vector<uint8_t>& data) {
    return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 &&
           data[data.size() - 2] == 0xFF && data[data.size() - 1] == 0xD9;
}

// Largest difference of the decoded picture from the source pixels.
int MaxError(const Decoded& d, const std::vector<uint8_t>& bgra) {
    int worst = 0;
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
        worst = std::max({worst, std::abs(d.rgb[3 * i] - bgra[4 * i + 2]),
                          std::abs(d.rgb[3 * i + 1] - bgra[4 * i + 1]),
                          std::abs(d.rgb[3 * i + 2] - bgra[4 * i])});
    }
    return worst;
}

// Each tile of the frame in its own flat colour; tile 0 is B=10, G=20, R=30.
Frame FlatTiles(int32_t w, int32_t h, int32_t tileSize) {
    Frame f(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int n = (y / tileSize) * 16 + x / tileSize;
            uint8_t* p = f.At(x, y);
            p[0] = uint8_t(10 + 40 * n);
            p[1] = uint8_t(20 + 70 * n);
            p[2] = uint8_t(30 + 25 * n);
            p[3] = 255;
        }
    }
    return f;
}

// A smooth picture with detail in both directions and in each channel.
std::vector<uint8_t> SmoothTile(int32_t w, int32_t h) {
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(40 + x);
            p[1] = uint8_t(200 - y);
            p[2] = uint8_t(60 + (x + y) / 2);
            p[3] = uint8_t(x * 3);
        }
    }
    return bgra;
}

// ---------------------------------------------------------------- JPEG

TEST(TileJpeg, EveryEmittedTileDecodesToItsSizeAndColour) {
    ScopedTurboJpegFaults faults;
    // 214 x 184 has an 86 x 56 corner tile; 129 x 129 has 1-pixel strips.
    for (const auto& size : {std::pair<int32_t, int32_t>{214, 184}, {129, 129}}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        std::unique_ptr<TileEncoder> encoder;
        CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(size.first, size.second, 128); });
        ASSERT_TRUE(encoder->HasCompressor());
        const Frame frame = FlatTiles(size.first, size.second, 128);

        const std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());
        ASSERT_EQ(tiles.size(), 4u);
        for (const Tile& t : tiles) {
            SCOPED_TRACE(testing::Message() << "tile " << t.x << "," << t.y);
            ASSERT_TRUE(IsJpeg(t.data));
            const Decoded d = Decode(t.data);
            ASSERT_EQ(d.width, t.width);
            ASSERT_EQ(d.height, t.height);
            ASSERT_FALSE(d.rgb.empty());
            EXPECT_LE(MaxError(d, frame.Region(t.x, t.y, t.width, t.height)), 3);
        }
    }
}

TEST(TileJpeg, CompressTileKeepsTheExactSizeAndThePicture) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(256, 256, 128); });
    for (const auto& size : {std::pair<int32_t, int32_t>{86, 56}, {1, 1}, {1, 128}, {128, 1}, {128, 128}, {17, 3}}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        const std::vector<uint8_t> bgra = SmoothTile(size.first, size.second);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(encoder->CompressTile(bgra.data(), size.first, size.second, jpeg));
        ASSERT_TRUE(IsJpeg(jpeg));
        const Decoded d = Decode(jpeg);
        EXPECT_EQ(d.width, size.first);
        EXPECT_EQ(d.height, size.second);
        ASSERT_FALSE(d.rgb.empty());
        // Smooth content survives quality 70 and 4:2:0 within a few levels;
        // a swapped channel or shifted pixel would be off by far more.
        EXPECT_LE(MaxError(d, bgra), 12);
    }
}

TEST(TileJpeg, CompressorReceivesRgbWithTheFixedSettings) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(86, 56, 128); });
    Frame frame = FlatTiles(86, 56, 128);  // B=10, G=20, R=30, A=255
    ASSERT_EQ(encoder->EncodeFrame(frame.pixels.data()).size(), 1u);

    ASSERT_EQ(faults->calls.size(), 1u);
    const CompressCall& call = faults->calls[0];
    EXPECT_EQ(call.firstSourceBytes, (std::vector<uint8_t>{30, 20, 10}));
    EXPECT_EQ(call.width, 86);
    EXPECT_EQ(call.height, 56);
    EXPECT_EQ(call.pitch, 0);
    EXPECT_EQ(call.pixelFormat, TJPF_RGB);
    EXPECT_EQ(call.subsampling, TJSAMP_420);
    EXPECT_EQ(call.quality, 70);
    EXPECT_EQ(call.flags, TJFLAG_FASTDCT);
    EXPECT_TRUE(call.outputBufferWasNull);
    EXPECT_TRUE(call.outputSizeWasZero);
}

TEST(TileJpeg, AlphaDoesNotReachTheImage) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(128, 128, 128); });
    std::vector<uint8_t> opaque = SmoothTile(86, 56);
    std::vector<uint8_t> translucent = opaque;
    std::mt19937 rng(7);
    for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = uint8_t(rng());
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(encoder->CompressTile(opaque.data(), 86, 56, a));
    ASSERT_TRUE(encoder->CompressTile(translucent.data(), 86, 56, b));
    EXPECT_TRUE(a == b);
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* name;
    std::set<int> failing;  // compression calls that fail, in tile order
};

class CompressionFailure : public testing::TestWithParam<FailureCase> {};

// A 256 x 128 frame has two tiles; the failing ones carry raw pixels after
// one line each, the others are still JPEG images.
TEST_P(CompressionFailure, FallsBackToRawPixelsWithOneLinePerTile) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(256, 128, 128); });
    faults->failingCompressions = GetParam().failing;
    const Frame frame = Frame::Patterned(256, 128);

    std::vector<Tile> tiles;
    const std::string out = CapturedStdout([&] { tiles = encoder->EncodeFrame(frame.pixels.data()); });

    ASSERT_EQ(tiles.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "tile " << i);
        if (GetParam().failing.count(i) != 0) {
            EXPECT_TRUE(tiles[i].data == frame.Region(tiles[i].x, 0, 128, 128));
        } else {
            EXPECT_TRUE(IsJpeg(tiles[i].data));
        }
    }
    EXPECT_EQ(CountOccurrences(out, kFailureLine), int(GetParam().failing.size()));
    EXPECT_EQ(out.size(), kFailureLine.size() * GetParam().failing.size()) << out;
    EXPECT_TRUE(encoder->PreviousFrame() == frame.pixels);

    // The handle stays in use: the next frame compresses normally.
    faults->failingCompressions.clear();
    for (const Tile& t : encoder->EncodeFrame(frame.pixels.data())) EXPECT_TRUE(IsJpeg(t.data));
}

INSTANTIATE_TEST_SUITE_P(TileEncoder, CompressionFailure,
                         testing::Values(FailureCase{"None", {}}, FailureCase{"First", {0}},
                                         FailureCase{"Second", {1}}, FailureCase{"Both", {0, 1}}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(CompressTileFailure, LeavesTheOutputUntouchedAndFreesTurboJpegsBuffer) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(16, 16, 16); });
    const std::vector<uint8_t> bgra = SmoothTile(16, 16);
    for (bool allocate : {true, false}) {
        faults->failAll = true;
        faults->allocateBeforeFailing = allocate;
        std::vector<uint8_t> out;
        std::string lines = CapturedStdout([&] { EXPECT_FALSE(encoder->CompressTile(bgra.data(), 16, 16, out)); });
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(lines, "") << "CompressTile itself writes no line";
    }
}

TEST(NoCompressor, SaysSoOnceAndEmitsRawTilesSilently) {
    ScopedTurboJpegFaults faults;
    faults->failInit = true;
    std::unique_ptr<TileEncoder> encoder;
    const std::string opening =
        CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(200, 130, 128); });
    EXPECT_EQ(opening.rfind("[TileEncoder] tjInitCompress Failed: ", 0), 0u) << opening;
    EXPECT_EQ(CountOccurrences(opening, "\n"), 1);
    EXPECT_FALSE(encoder->HasCompressor());

    Frame frame = Frame::Patterned(200, 130);
    std::string later = CapturedStdout([&] {
        for (int n = 0; n < 4; ++n) {
            for (const Tile& t : encoder->EncodeFrame(frame.pixels.data())) {
                EXPECT_TRUE(t.data == frame.Region(t.x, t.y, t.width, t.height));
            }
        }
    });
    EXPECT_EQ(later, "");
    std::vector<uint8_t> out;
    EXPECT_FALSE(encoder->CompressTile(frame.pixels.data(), 1, 1, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(faults->calls.empty()) << "tjCompress2 is never called without a compressor";
}

TEST(Compressor, OpeningWritesTheStartUpLine) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    const std::string out = CapturedStdout([&] { encoder = std::make_unique<TileEncoder>(8, 8, 128); });
    EXPECT_EQ(out, "[TileEncoder] libjpeg-turbo Initialized Successfully\n");
    EXPECT_TRUE(encoder->HasCompressor());
}

}  // namespace
