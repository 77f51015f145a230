/*
 * Drives TileEncoder with synthetic frames and watches it from two sides: the tile bytes that come
 * out, decoded or compared with reference JPEGs, and the TurboJPEG calls recorded on the way.
 * ScopedTurboJpegFaults supplies that record and also injects failures, keyed by the address of a
 * tile's first pixel. This works because tiles are compressed where they lie in the frame. The
 * tests declare it before the encoder, so it is in force when the compressors are opened and
 * outlives them. Failure tests expect raw pixels in place of a JPEG and compare the logged text as
 * well.
 */
#include <algorithm>
#include <map>
#include <tuple>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

// Each tile of the frame in its own flat colour; tile 0 is B=10, G=20, R=30.
Frame FlatTiles(int32_t w, int32_t h, int32_t tileSize) {
    Frame f(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Row times 16 plus column keeps the numbers apart for up to 16 columns. The colours
            // wrap at 256: in a two by two grid, tile 1 is B=50, G=90, R=55, and the tile below
            // tile 0 has n = 16 and becomes B=138, G=116, R=174.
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
            // Up to 128 x 128 the three colours stay within a byte (B at most 167, G at least 73,
            // R at most 187), so no wrap puts a hard edge into the picture.
            p[0] = uint8_t(40 + x);
            p[1] = uint8_t(200 - y);
            p[2] = uint8_t(60 + (x + y) / 2);
            // Alpha may wrap, as x = 86 gives 258 and so 2: it is not part of the picture, and its
            // uneven values would show up if it were taken for a colour.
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
        // Built inside LoggedText so that the start-up line is captured; the pointer lives outside
        // the lambda because the encoder is used afterwards.
        LoggedText([&] { encoder = std::make_unique<TileEncoder>(size.first, size.second, 128); });
        ASSERT_TRUE(encoder->HasCompressor());
        const Frame frame = FlatTiles(size.first, size.second, 128);

        const std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());
        // Both sizes split into two columns and two rows: 214 = 128 + 86 and 184 = 128 + 56, while
        // 129 = 128 + 1 on both sides. A first frame sends all four.
        ASSERT_EQ(tiles.size(), 4u);
        for (const Tile& t : tiles) {
            SCOPED_TRACE(testing::Message() << "tile " << t.x << "," << t.y);
            ASSERT_TRUE(IsJpeg(t.data));
            const Decoded d = Decode(t.data);
            ASSERT_EQ(d.width, t.width);
            ASSERT_EQ(d.height, t.height);
            ASSERT_FALSE(d.rgb.empty());
            // A flat tile has no detail to lose, so 3 levels only leave room for rounding. Red and
            // blue swapped in tile 0 would already be off by 20.
            EXPECT_LE(MaxError(d, frame.Region(t.x, t.y, t.width, t.height)), 3);
        }
    }
}

TEST(TileJpeg, CompressTileKeepsTheExactSizeAndThePicture) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    LoggedText([&] { encoder = std::make_unique<TileEncoder>(256, 256, 128); });
    // Apart from 128 x 128 these sizes are no multiple of the 16 x 16 block that 4:2:0 works in,
    // so the JPEG has to carry the true size beside its padded blocks.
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

// TurboJPEG reads each tile where it lies in the frame, at the frame's pitch
// and in its B, G, R, X order: no copy, no conversion.
TEST(TileJpeg, CompressorReadsTheFrameInPlaceWithTheFixedSettings) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeEncoder(214, 56, 128);
    Frame frame = FlatTiles(214, 56, 128);  // tile 0: B=10, G=20, R=30, A=255
    ASSERT_EQ(encoder->EncodeFrame(frame.pixels.data()).size(), 2u);

    ASSERT_EQ(faults->calls.size(), 2u);
    for (const CompressCall& call : faults->calls) {
        // The calls may be recorded in either order when two threads share the work, so the tile
        // is told by its source address and not by its place in the list.
        const bool first = call.source == frame.At(0, 0);
        SCOPED_TRACE(first ? "tile 0" : "tile 1");
        EXPECT_EQ(call.source, first ? frame.At(0, 0) : frame.At(128, 0));
        if (first) {
            EXPECT_EQ(call.firstSourceBytes, (std::vector<uint8_t>{10, 20, 30}));
        }
        EXPECT_EQ(call.width, first ? 128 : 86);
        EXPECT_EQ(call.height, 56);
        // The pitch is that of the whole frame, 856 bytes, and not the 512 or 344 bytes of the
        // tile's own row; with a shorter one the rows after the first would be read from the wrong
        // place.
        EXPECT_EQ(call.pitch, 214 * 4);
        EXPECT_EQ(call.pixelFormat, TJPF_BGRX);
        EXPECT_EQ(call.subsampling, TJSAMP_420);
        EXPECT_EQ(call.quality, 70);
        // TJFLAG_NOREALLOC forbids TurboJPEG to allocate or grow the output, so the caller has to
        // pass a buffer and its size, which the two checks below look for.
        EXPECT_EQ(call.flags, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
        // The compressor's own buffer, which TurboJPEG writes into as it is.
        EXPECT_FALSE(call.outputBufferWasNull);
        EXPECT_FALSE(call.outputSizeWasZero);
    }
}

// The frame settings a session asks for reach every frame tile and
// CompressTile; a refresh keeps its own.
TEST(TileJpeg, FrameQualityAndSubsamplingReachTheCompressor) {
    struct Case {
        int32_t quality;
        bool fullColour;
        int passedQuality;
        int passedSubsampling;
    };
    // The last two rows go beyond the range of 1 to 100 and are clamped, not refused: 0 is passed
    // on as 1, and 250 as 100.
    const Case cases[] = {
        {70, false, 70, TJSAMP_420}, {95, true, 95, TJSAMP_444}, {1, false, 1, TJSAMP_420},
        {100, true, 100, TJSAMP_444}, {0, false, 1, TJSAMP_420}, {250, true, 100, TJSAMP_444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << (c.fullColour ? " 4:4:4" : " 4:2:0"));
        ScopedTurboJpegFaults faults;
        std::unique_ptr<TileEncoder> encoder = MakeEncoder(214, 56, 128);
        // Set before the first frame, since the settings apply to the tiles compressed after this
        // call.
        encoder->SetFrameQuality(c.quality, c.fullColour);
        Frame frame = FlatTiles(214, 56, 128);
        std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());
        ASSERT_EQ(tiles.size(), 2u);
        std::vector<uint8_t> single;
        // CompressTile takes packed rows and no pitch, so it reads the frame's first 256 pixels,
        // not its 16 x 16 corner. That does not matter here, where only the settings are checked.
        ASSERT_TRUE(encoder->CompressTile(frame.pixels.data(), 16, 16, single));
        // Two calls for the frame's tiles, 128 and 86 pixels wide, and one for CompressTile.
        ASSERT_EQ(faults->calls.size(), 3u);
        for (const CompressCall& call : faults->calls) {
            EXPECT_EQ(call.quality, c.passedQuality);
            EXPECT_EQ(call.subsampling, c.passedSubsampling);
            EXPECT_EQ(call.flags, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
        }
        // Subsampling starts at -1 because TJSAMP_444 is 0: a header that was not read could
        // otherwise pass for 4:4:4.
        int width = 0, height = 0, subsampling = -1, colourspace = 0;
        tjhandle decoder = tjInitDecompress();
        ASSERT_EQ(tjDecompressHeader3(decoder, tiles[0].data.data(), static_cast<unsigned long>(tiles[0].data.size()),
                                      &width, &height, &subsampling, &colourspace),
                  0);
        tjDestroy(decoder);
        EXPECT_EQ(subsampling, c.passedSubsampling) << "what the JPEG itself says";
        // Drops the three calls made so far, so that the loop below sees those of the refresh
        // alone, which uses the quality given to it and 4:4:4 whatever the frame settings are.
        faults->calls.clear();
        encoder->EncodeRefresh(frame.pixels.data(), 90);
        for (const CompressCall& call : faults->calls) {
            EXPECT_EQ(call.quality, 90);
            EXPECT_EQ(call.subsampling, TJSAMP_444);
        }
    }
}

// Each compressor writes every tile into one buffer of its own, kept from
// tile to tile, also across a change of subsampling and of tile size.
TEST(TileJpeg, EachThreadReusesOneOutputBuffer) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeEncoder(1000, 600, 128, 3);
    Frame frame = FlatTiles(1000, 600, 128);
    for (int round = 0; round < 3; ++round) {
        // The pixels stay the same from round to round, so a keyframe is requested to have all 40
        // tiles (8 columns by 5 rows) compressed again.
        encoder->RequestKeyframe();
        // Round 1 switches to 4:4:4 and round 2 back to 4:2:0, so the buffer has to serve both
        // without being replaced.
        encoder->SetFrameQuality(70, round == 1);
        ASSERT_EQ(encoder->EncodeFrame(frame.pixels.data()).size(), 40u);
    }
    std::set<const unsigned char*> buffers;
    for (const CompressCall& call : faults->calls) buffers.insert(call.outputBuffer);
    EXPECT_EQ(faults->calls.size(), 120u);
    // An upper bound and not an equality: a thread that happens to get no tile leaves its buffer
    // out of the set.
    EXPECT_LE(buffers.size(), size_t(encoder->Threads()));
    EXPECT_EQ(buffers.count(nullptr), 0u);
}

// Frames whose pixels are noise, smooth ramps or flat, with edge tiles of
// odd and tiny sizes: every tile compressed in place is byte for byte the
// JPEG of the old copy-and-convert path, for frame tiles and refresh tiles.
TEST(TileJpeg, InPlaceCompressionGivesTheBytesOfTheRgbPath) {
    ScopedTurboJpegFaults faults;
    struct Case {
        int32_t width, height;
    };
    std::mt19937 rng(1207);
    // With 128-pixel tiles these give narrow and low edges: 300 x 77 ends in a 44-pixel column,
    // 257 x 3 in a tile of 1 x 3, and 17 x 250 has tiles 17 wide with heights 128 and 122.
    for (const Case& c : {Case{214, 184}, Case{129, 129}, Case{300, 77}, Case{257, 3}, Case{17, 250}}) {
        for (int content = 0; content < 3; ++content) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", content " << content);
            Frame frame(c.width, c.height);
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    uint8_t* p = frame.At(x, y);
                    for (int ch = 0; ch < 4; ++ch) {
                        // Content 0 is noise in all four bytes, the unused fourth included.
                        // Content 1 has a different slope per channel, x + 3y for blue and 2x + 2y
                        // for green, wrapping at 256. Content 2 is flat at 90, 130, 170 and 210.
                        p[ch] = content == 0   ? uint8_t(rng())
                                : content == 1 ? uint8_t(x * (ch + 1) + y * (3 - ch))
                                               : uint8_t(90 + 40 * ch);
                    }
                }
            }
            std::unique_ptr<TileEncoder> encoder = MakeEncoder(c.width, c.height, 128);
            std::vector<Tile> frameTiles = encoder->EncodeFrame(frame.pixels.data());
            std::vector<Tile> refreshTiles = encoder->EncodeRefresh(frame.pixels.data(), 90);
            // The first frame and the refresh both send the whole grid in the same order, so index
            // i means the same tile in both lists and one region serves both comparisons.
            ASSERT_EQ(frameTiles.size(), refreshTiles.size());
            for (size_t i = 0; i < frameTiles.size(); ++i) {
                const Tile& t = frameTiles[i];
                SCOPED_TRACE(testing::Message() << "tile " << t.x << "," << t.y << " " << t.width << " x " << t.height);
                const std::vector<uint8_t> region = frame.Region(t.x, t.y, t.width, t.height);
                // Compared byte for byte and not within a tolerance: equal bytes require the same
                // pixels, quality, subsampling and DCT method on both paths.
                EXPECT_TRUE(t.data == RgbPathJpeg(region, t.width, t.height, kFrameJpeg));
                EXPECT_TRUE(refreshTiles[i].data == RgbPathJpeg(region, t.width, t.height, kRefreshJpeg));
            }
        }
    }
}

TEST(TileJpeg, AlphaDoesNotReachTheImage) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    LoggedText([&] { encoder = std::make_unique<TileEncoder>(128, 128, 128); });
    std::vector<uint8_t> opaque = SmoothTile(86, 56);
    std::vector<uint8_t> translucent = opaque;
    std::mt19937 rng(7);
    // Starts at byte 3 and steps by 4, so only alpha changes and the colours of the two pictures
    // stay equal.
    for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = uint8_t(rng());
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(encoder->CompressTile(opaque.data(), 86, 56, a));
    ASSERT_TRUE(encoder->CompressTile(translucent.data(), 86, 56, b));
    EXPECT_TRUE(a == b);
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    // Becomes part of the test's name, so it may hold only characters that GoogleTest accepts
    // there.
    const char* name;
    std::map<int, Failure> failing;  // tiles that fail, by index in the frame
};

// Pairs a set of failing tiles with the thread count asked for, so the same expectations are
// checked with one thread and with several.
class CompressionFailure : public testing::TestWithParam<std::tuple<FailureCase, int32_t>> {};

// A 512 x 256 frame has eight tiles; the failing ones carry raw pixels after
// one line each, written in tile order with TurboJPEG's reason, whichever
// threads compressed them; the others are still JPEG images.
TEST_P(CompressionFailure, FallsBackToRawPixelsWithOneLinePerTileInTileOrder) {
    const FailureCase& c = std::get<0>(GetParam());
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeEncoder(512, 256, 128, std::get<1>(GetParam()));
    const Frame frame = Frame::Patterned(512, 256);
    std::string expectedLines;
    // The map runs in ascending tile index, which makes the expected text come out in tile order
    // whatever order the cases are written in.
    for (const auto& failing : c.failing) {
        // Four tiles fit in a row of 512 pixels: tile 6 lies at x = 6 % 4 * 128 = 256 and y = 6 /
        // 4 * 128 = 128.
        const int x = failing.first % 4 * 128, y = failing.first / 4 * 128;
        faults->failingSources[frame.At(x, y)] = failing.second;
        expectedLines += FailureLine(failing.second);
    }

    std::vector<Tile> tiles;
    const std::string out = LoggedText([&] { tiles = encoder->EncodeFrame(frame.pixels.data()); });

    ASSERT_EQ(tiles.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(testing::Message() << "tile " << i);
        // A failed tile carries exactly its own B, G, R, A bytes, 128 x 128 x 4 of them, with no
        // frame pitch left between the rows.
        if (c.failing.count(i) != 0) {
            EXPECT_TRUE(tiles[i].data == frame.Region(tiles[i].x, tiles[i].y, 128, 128));
        } else {
            EXPECT_TRUE(IsJpeg(tiles[i].data));
        }
    }
    EXPECT_EQ(out, expectedLines);
    // A tile sent raw counts as sent: the encoder's record takes its pixels just like those of the
    // compressed tiles.
    EXPECT_TRUE(encoder->PreviousFrame() == frame.pixels);

    // The handles stay in use: the next frame compresses normally.
    faults->failingSources.clear();
    for (const Tile& t : encoder->EncodeFrame(frame.pixels.data())) EXPECT_TRUE(IsJpeg(t.data));
}

// Five failure sets times three thread counts. Where both reasons occur they alternate from one
// failing tile to the next, so two neighbouring lines in the wrong order would change the text.
// Eight threads allow one for each tile.
INSTANTIATE_TEST_SUITE_P(
    TileEncoder, CompressionFailure,
    testing::Combine(
        testing::Values(FailureCase{"None", {}}, FailureCase{"First", {{0, Failure::InvalidArgument}}},
                        FailureCase{"Last", {{7, Failure::ImageTooLarge}}},
                        FailureCase{"TwoKindsInTurn",
                                    {{1, Failure::ImageTooLarge}, {2, Failure::InvalidArgument},
                                     {5, Failure::ImageTooLarge}, {6, Failure::InvalidArgument}}},
                        FailureCase{"All",
                                    {{0, Failure::InvalidArgument}, {1, Failure::ImageTooLarge},
                                     {2, Failure::InvalidArgument}, {3, Failure::ImageTooLarge},
                                     {4, Failure::InvalidArgument}, {5, Failure::ImageTooLarge},
                                     {6, Failure::InvalidArgument}, {7, Failure::ImageTooLarge}}}),
        testing::Values(1, 3, 8)),
    [](const testing::TestParamInfo<std::tuple<FailureCase, int32_t>>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so the
        // parts are joined without spaces, as in TwoKindsInTurnOn3Threads.
        return std::string(std::get<0>(info.param).name) + "On" + std::to_string(std::get<1>(info.param)) + "Threads";
    });

TEST(CompressTileFailure, LeavesTheOutputUntouchedAndFreesTurboJpegsBuffer) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder;
    LoggedText([&] { encoder = std::make_unique<TileEncoder>(16, 16, 16); });
    const std::vector<uint8_t> bgra = SmoothTile(16, 16);
    // Covers a failure both after an output buffer was allocated and before; the result seen by
    // the caller has to be the same.
    for (bool allocate : {true, false}) {
        faults->failAll = true;
        faults->allocateBeforeFailing = allocate;
        std::vector<uint8_t> out;
        // The false result is the whole report to the caller. The line per failing tile belongs to
        // EncodeFrame, so a line here would be one too many.
        std::string lines = LoggedText([&] { EXPECT_FALSE(encoder->CompressTile(bgra.data(), 16, 16, out)); });
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(lines, "") << "CompressTile itself writes no line";
    }
}

TEST(NoCompressor, SaysSoOnceAndEmitsRawTilesSilently) {
    ScopedTurboJpegFaults faults;
    // Set before the encoder is built, because the constructor is what opens the compressors.
    faults->failInit = true;
    std::unique_ptr<TileEncoder> encoder;
    const std::string opening =
        LoggedText([&] { encoder = std::make_unique<TileEncoder>(200, 130, 128); });
    // A search from the end that may start no later than position 0 can only match at the start,
    // so this tests the prefix and leaves the reason after it open.
    EXPECT_EQ(opening.rfind("[TileEncoder] tjInitCompress Failed: ", 0), 0u) << opening;
    EXPECT_EQ(CountOccurrences(opening, "\n"), 1);
    EXPECT_FALSE(encoder->HasCompressor());

    Frame frame = Frame::Patterned(200, 130);
    std::string later = LoggedText([&] {
        for (int n = 0; n < 4; ++n) {
            // The frame has two columns and two rows, 128 + 72 by 128 + 2, so raw tiles of partial
            // size are covered as well.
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

// One line per encoder, however many compressors it opens.
TEST(Compressor, OpeningWritesTheStartUpLineOnce) {
    ScopedTurboJpegFaults faults;
    // Zero leaves the choice to the encoder. The frame has 8 x 2 = 16 tiles, so none of the counts
    // up to 8 is cut down for lack of tiles.
    for (int32_t threads = 0; threads <= 8; ++threads) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::unique_ptr<TileEncoder> encoder;
        const std::string out =
            LoggedText([&] { encoder = std::make_unique<TileEncoder>(1024, 256, 128, threads); });
        // The text is compared whole, so a second line from another compressor would fail the test
        // just as a missing one would.
        EXPECT_EQ(out, "[TileEncoder] libjpeg-turbo Initialized Successfully\n");
        EXPECT_TRUE(encoder->HasCompressor());
    }
}

}  // namespace
