/*
 * Exercises the refresh pass, in which EncodeRefresh sends tiles again at a high quality after the
 * frame stream has sent or missed them. Most tests start from SettledEncoder, whose store already
 * equals the base picture, then edit a copy, pass it to EncodeFrame and EncodeRefresh, and compare
 * the tile places, bytes and stored frame with the edit. RefreshPending is checked around these
 * calls because it follows only tiles sent since the last refresh, not changes the frame stream
 * missed. ScopedTurboJpegFaults records the compression calls and injects failures, so the tests
 * can count calls, inspect their settings and force the raw and throwing paths.
 */
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

using Places = std::vector<std::pair<int32_t, int32_t>>;

// A 384 x 384 frame of 3 x 3 tiles with smooth content, which quality 90
// keeps within 3 levels, below a change of 4 (alpha is kept below 255 so
// that such a change raises every channel without wrapping). Hard edges of
// black on a light ground ring further. The exact check is the bytes: each
// refresh tile is the JPEG of the current pixels.
constexpr int32_t kSide = 384;
constexpr int kRefreshError = 3;
constexpr int kHardEdgeError = 32;

// Over 384 pixels blue runs from 40 to 167, green from 200 down to 73 and red from 60 to 187, so
// neighbouring pixels differ by little and adding 4 to any channel, alpha's 250 included, stays
// below 256.
Frame Smooth() {
    Frame f(kSide, kSide);
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            uint8_t* p = f.At(x, y);
            p[0] = uint8_t(40 + x / 3);
            p[1] = uint8_t(200 - y / 3);
            p[2] = uint8_t(60 + (x + y) / 6);
            p[3] = 250;
        }
    }
    return f;
}

// Leaves alpha as it was and does no clipping, so the rectangle must lie inside the frame.
void Paint(Frame& f, int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
    for (int32_t y = y0; y < y0 + h; ++y) {
        for (int32_t x = x0; x < x0 + w; ++x) {
            uint8_t* p = f.At(x, y);
            p[0] = b, p[1] = g, p[2] = r;
        }
    }
}

// Keeps the order of the list, so comparing the result with expected places also checks that tiles
// come in grid order.
Places PlacesOf(const std::vector<Tile>& tiles) {
    Places places;
    for (const Tile& t : tiles) places.emplace_back(t.x, t.y);
    return places;
}

// Each tile is the refresh JPEG of exactly these pixels: 4:4:4, the bytes a
// direct compression at quality 90 gives, decoding to within `maxError`.
void ExpectRefreshOf(const Frame& frame, const std::vector<Tile>& tiles, int maxError = kRefreshError) {
    for (const Tile& t : tiles) {
        SCOPED_TRACE(testing::Message() << "tile " << t.x << "," << t.y);
        const std::vector<uint8_t> region = frame.Region(t.x, t.y, t.width, t.height);
        const Decoded d = Decode(t.data);
        // The asserts on size and on a non-empty picture must come before MaxError, which indexes
        // the decoded bytes by the size of the source region. In a helper they leave only the
        // helper, and the calling test goes on.
        ASSERT_EQ(d.width, t.width);
        ASSERT_EQ(d.height, t.height);
        EXPECT_EQ(d.subsampling, TJSAMP_444);
        ASSERT_FALSE(d.rgb.empty());
        EXPECT_LE(MaxError(d, region), maxError);
        // The reference is built from a packed R, G, B copy of the region, so equality also shows
        // that compressing straight from the frame gives the same bytes. Comparing inside
        // EXPECT_TRUE keeps a mismatch from printing whole JPEGs.
        EXPECT_TRUE(t.data == RgbPathJpeg(region, t.width, t.height, kRefreshJpeg));
    }
}

// An encoder past its burst whose first refresh has been sent: its receiver
// holds `base` at refresh quality.
std::unique_ptr<TileEncoder> SettledEncoder(const Frame& base, int32_t threads = 0) {
    std::unique_ptr<TileEncoder> encoder = MakeEncoder(kSide, kSide, 128, threads);
    FinishBurst(*encoder, base);
    // Tiles sent during the burst count as owed a refresh, so the first refresh returns all 3 x 3
    // = 9 of them and clears the flag.
    EXPECT_TRUE(encoder->RefreshPending());
    EXPECT_EQ(encoder->EncodeRefresh(base.pixels.data(), 90).size(), 9u) << "the burst's tiles";
    EXPECT_FALSE(encoder->RefreshPending());
    return encoder;
}

// ---------------------------------------------------------------- what the sampled test misses

struct MissCase {
    const char* name;
    // A plain function pointer, so the edits must be lambdas without captures.
    void (*edit)(Frame&);
    // Expected places in grid order, which the comparison requires.
    Places refreshed;
    int maxError;
};

class RefreshHeals : public testing::TestWithParam<MissCase> {};

// RefreshPending stays false here although the refresh has work to do: it reports tiles already
// sent, while a change that the sampled test missed is found only when EncodeRefresh compares the
// pixels.
TEST_P(RefreshHeals, WhatTheSampledTestNeverSends) {
    const MissCase& c = GetParam();
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> encoder = SettledEncoder(base);
    Frame edited = base;
    c.edit(edited);

    EXPECT_TRUE(encoder->EncodeFrame(edited.pixels.data()).empty()) << "the frame itself sends nothing";
    EXPECT_FALSE(encoder->RefreshPending());
    std::vector<Tile> tiles;
    EXPECT_EQ(LoggedText([&] { tiles = encoder->EncodeRefresh(edited.pixels.data(), 90); }), "");

    EXPECT_EQ(PlacesOf(tiles), c.refreshed);
    ExpectRefreshOf(edited, tiles, c.maxError);
    // Holds for the whole frame because the tiles that were not refreshed equal the base in both
    // pictures.
    EXPECT_TRUE(encoder->PreviousFrame() == edited.pixels) << "the refresh stores what it sends";
    EXPECT_TRUE(encoder->EncodeRefresh(edited.pixels.data(), 90).empty()) << "a second refresh";
    EXPECT_TRUE(encoder->EncodeFrame(edited.pixels.data()).empty());
}

// The line in row 1 and the band in rows 129 to 131 fall between the sampled rows 0, 4, 8 and so
// on of their tiles. The third edit touches sampled rows, but by too little to count.
INSTANTIATE_TEST_SUITE_P(
    TileEncoder, RefreshHeals,
    testing::Values(
        MissCase{"OnePixelLineInRowOne", [](Frame& f) { Paint(f, 0, 1, 128, 1, 40, 30, 30); }, {{0, 0}}, kHardEdgeError},
        MissCase{"ThreePixelBandBelowTheFirstRowOfTiles",
                 [](Frame& f) { Paint(f, 0, 129, kSide, 3, 50, 50, 200); },
                 {{0, 128}, {128, 128}, {256, 128}},
                 kHardEdgeError},
        MissCase{"EveryChannelOfATileUpByFour",
                 [](Frame& f) {
                     // Half a chunk is 8 bytes, so a rise of 4 adds up to 32, which is not above
                     // the limit of 40; no chunk counts, though every pixel of the tile changed.
                     for (int32_t y = 128; y < 256; ++y)
                         for (int32_t x = 256; x < 384; ++x)
                             for (int ch = 0; ch < 4; ++ch) f.At(x, y)[ch] = uint8_t(f.At(x, y)[ch] + 4);
                 },
                 {{256, 128}},
                 kRefreshError}),
    [](const testing::TestParamInfo<MissCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- what it resends

// A tile the frame stream sent at its own quality is sent again, with a
// missed change elsewhere, in grid order.
TEST(Refresh, ResendsWhatWasSentSinceTheLastOneWithWhatWasMissed) {
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> encoder = SettledEncoder(base, 3);
    Frame edited = base;
    Paint(edited, 256, 0, 128, 40, 0, 0, 0);    // detected: tile (256, 0)
    Paint(edited, 10, 130, 60, 1, 255, 255, 255);  // missed: tile (0, 128)

    // Row 130 is row 2 of its tile and is not sampled, so the white line goes unnoticed and its
    // tile is left to the refresh.
    EXPECT_EQ(PlacesOf(encoder->EncodeFrame(edited.pixels.data())), (Places{{256, 0}}));
    EXPECT_TRUE(encoder->RefreshPending());
    EXPECT_TRUE(encoder->EncodeFrame(edited.pixels.data()).empty());
    EXPECT_TRUE(encoder->RefreshPending()) << "until a refresh";
    EXPECT_TRUE(encoder->EncodeRefresh(nullptr, 90).empty());
    EXPECT_TRUE(encoder->RefreshPending()) << "a null frame changes nothing";

    const std::vector<Tile> tiles = encoder->EncodeRefresh(edited.pixels.data(), 90);
    // Tile (256, 0) is owed because it was sent, tile (0, 128) because its pixels differ from the
    // store; both come out in one list sorted by grid place, not by reason.
    EXPECT_EQ(PlacesOf(tiles), (Places{{256, 0}, {0, 128}}));
    ExpectRefreshOf(edited, tiles, kHardEdgeError);
    EXPECT_FALSE(encoder->RefreshPending());
    EXPECT_TRUE(encoder->EncodeRefresh(edited.pixels.data(), 90).empty());
}

TEST(Refresh, StillScreenWithNothingSentGivesNothing) {
    ScopedTurboJpegFaults faults;
    // Equals the zero-filled store of a new encoder, so the refresh finds no difference to send.
    const Frame zero(kSide, kSide);
    std::unique_ptr<TileEncoder> fresh = MakeEncoder(kSide, kSide, 128);
    EXPECT_FALSE(fresh->RefreshPending());
    EXPECT_TRUE(fresh->EncodeRefresh(zero.pixels.data(), 90).empty()) << "before any frame";

    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> settled = SettledEncoder(base);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(settled->EncodeFrame(base.pixels.data()).empty());
        EXPECT_TRUE(settled->EncodeRefresh(base.pixels.data(), 90).empty());
    }
    // Five burst frames of 9 tiles and one refresh of 9 make 54 compressions; the fresh encoder
    // and the still frames must add none.
    EXPECT_EQ(faults->calls.size(), 9u * 5 + 9) << "the burst and the first refresh only";
}

// The burst's tiles count as sent; a refresh in the middle of it leaves the
// burst to run its course.
TEST(Refresh, DuringTheBurst) {
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> encoder = MakeEncoder(kSide, kSide, 128);
    LoggedText([&] { encoder->EncodeFrame(base.pixels.data()); });
    EXPECT_TRUE(encoder->RefreshPending());
    EXPECT_EQ(encoder->EncodeRefresh(base.pixels.data(), 90).size(), 9u);
    // A refresh is not a burst frame. The next frame is therefore the second of the burst and
    // sends all 9 tiles of an unchanged picture, which makes a refresh due again.
    EXPECT_EQ(encoder->FrameCount(), 1);
    EXPECT_EQ(LoggedText([&] { EXPECT_EQ(encoder->EncodeFrame(base.pixels.data()).size(), 9u); }), "");
    EXPECT_TRUE(encoder->RefreshPending());
}

// ---------------------------------------------------------------- settings and failures

TEST(Refresh, CompressesInPlaceAtTheRequestedQualityWithinItsRange) {
    ScopedTurboJpegFaults faults;
    struct Case {
        int32_t requested, passed;
    };
    // The quality is clamped to 1..100 before it reaches the library: 0 and -20 both arrive as 1,
    // and 101 as 100.
    for (const Case& c : {Case{90, 90}, Case{55, 55}, Case{0, 1}, Case{-20, 1}, Case{101, 100}}) {
        SCOPED_TRACE(testing::Message() << "quality " << c.requested);
        const Frame frame = Smooth();
        std::unique_ptr<TileEncoder> encoder = MakeEncoder(kSide, kSide, 128);
        LoggedText([&] { encoder->EncodeFrame(frame.pixels.data()); });
        // Drops the 9 calls of the burst frame, so that only those of the refresh are counted and
        // checked.
        faults->calls.clear();
        for (const Tile& t : encoder->EncodeRefresh(frame.pixels.data(), c.requested)) EXPECT_TRUE(IsJpeg(t.data));
        ASSERT_EQ(faults->calls.size(), 9u);
        for (const CompressCall& call : faults->calls) {
            EXPECT_EQ(call.quality, c.passed);
            EXPECT_EQ(call.subsampling, TJSAMP_444);
            // With TJFLAG_NOREALLOC the library writes into the buffer it is given and does not
            // grow it.
            EXPECT_EQ(call.flags, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
            EXPECT_EQ(call.pixelFormat, TJPF_BGRX);
            // The pitch is a whole frame row, 384 * 4 = 1536 bytes, not the 512 of a packed tile,
            // because each tile is read where it lies in the frame.
            EXPECT_EQ(call.pitch, kSide * 4);
        }
    }
}

TEST(Refresh, FallsBackToRawPixelsLikeAFrame) {
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> encoder = SettledEncoder(base, 2);
    Frame edited = base;
    Paint(edited, 0, 1, 384, 1, 0, 0, 0);  // missed in the whole first row of tiles
    // Set only after the encoder has settled, so the burst and the first refresh still compress
    // normally.
    faults->failAll = true;

    std::vector<Tile> tiles;
    const std::string out = LoggedText([&] { tiles = encoder->EncodeRefresh(edited.pixels.data(), 90); });

    EXPECT_EQ(PlacesOf(tiles), (Places{{0, 0}, {128, 0}, {256, 0}}));
    for (const Tile& t : tiles) EXPECT_TRUE(t.data == edited.Region(t.x, t.y, t.width, t.height));
    const std::string line = FailureLine(Failure::InvalidArgument);
    // One failure line for each of the three tiles, and nothing else.
    EXPECT_EQ(out, line + line + line);
    EXPECT_TRUE(encoder->PreviousFrame() == edited.pixels);
    // Tiles sent raw count as refreshed: their pixels are stored and nothing stays owed.
    EXPECT_FALSE(encoder->RefreshPending());
}

// A refresh that fails half-way has stored some of its tiles without
// delivering them: the next one sends them all again.
TEST(Refresh, ThatThrowsIsMadeAgainInFull) {
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::unique_ptr<TileEncoder> encoder = SettledEncoder(base, threads);
        Frame edited = base;
        for (int32_t x : {0, 128, 256}) Paint(edited, x, 1, 100, 1, 0, 0, 0);  // missed in three tiles
        Paint(edited, 0, 130, 384, 1, 0, 0, 0);                              // and three below
        // Picks the tile by the address of its top left pixel in `edited`, so that same buffer
        // must be passed to the refresh. It is the last of the six in grid order, so with one
        // thread the other five come before it.
        faults->throwingSources = {edited.At(256, 128)};
        EXPECT_THROW(encoder->EncodeRefresh(edited.pixels.data(), 90), std::bad_alloc);
        EXPECT_TRUE(encoder->RefreshPending());

        faults->throwingSources.clear();
        const std::vector<Tile> tiles = encoder->EncodeRefresh(edited.pixels.data(), 90);
        // All six must return, including tiles whose pixels already match the store and which a
        // comparison alone would skip.
        EXPECT_EQ(PlacesOf(tiles), (Places{{0, 0}, {128, 0}, {256, 0}, {0, 128}, {128, 128}, {256, 128}}));
        ExpectRefreshOf(edited, tiles, kHardEdgeError);
    }
}

TEST(Refresh, WithoutACompressorSendsRawPixels) {
    ScopedTurboJpegFaults faults;
    const Frame base = Smooth();
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(kSide, kSide, 128);
    FinishBurst(*encoder, base);
    std::vector<Tile> tiles;
    // Without a compressor, raw tiles are the normal output, so no failure line is logged, unlike
    // when a compression fails.
    EXPECT_EQ(LoggedText([&] { tiles = encoder->EncodeRefresh(base.pixels.data(), 90); }), "");
    ASSERT_EQ(tiles.size(), 9u);
    for (const Tile& t : tiles) EXPECT_TRUE(t.data == base.Region(t.x, t.y, t.width, t.height));
}

}  // namespace
