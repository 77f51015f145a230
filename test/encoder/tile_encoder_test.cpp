/*
 * Pins down which tiles TileEncoder sends for a frame, in what order and with what content, and
 * which frame sizes it accepts. Most tests use an encoder without a compressor, so tiles carry raw
 * pixels that can be compared with the frame. The change tests first run the five burst frames to
 * make the stored frame equal a base picture, then pass an edited copy and compare the emitted
 * places and the new store with what the edit should cause. The last test checks the same decision
 * on random frames against a plain scalar reading of the rule.
 */
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/tile_encoder.h"
#include "encoder_test_support.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// Ends with a newline because LoggedText adds one to each line, and the tests compare the whole
// text.
const std::string kBurstLine = "[TileEncoder] Keyframe burst complete (5 frames)\n";

// ---------------------------------------------------------------- sizes

struct RefusedSize {
    // Becomes part of the test's name, so it must be unique in its list and hold only letters,
    // digits and underscores.
    const char* name;
    int32_t width, height, tileSize;
};

class RefusedSizes : public testing::TestWithParam<RefusedSize> {};

// If the constructor does not throw, `message` stays empty and the search for the class name
// fails; an exception of another type is not caught here and fails the test as well.
TEST_P(RefusedSizes, ThrowBeforeAnythingIsOpened) {
    const RefusedSize& c = GetParam();
    ScopedTurboJpegFaults faults;
    std::string message;
    const std::string out = LoggedText([&] {
        try {
            TileEncoder encoder(c.width, c.height, c.tileSize);
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
    });
    EXPECT_NE(message.find("TileEncoder"), std::string::npos) << message;
    EXPECT_EQ(out, "") << "no compressor may be opened for a refused size";
}

// The limit is what a signed 32-bit byte count holds, 2^31 - 1, at 4 bytes a pixel. A row of
// 536870912 pixels is 2^31 bytes and is refused even with no rows to store. A tile of 23171 x
// 23171 needs 2147580964 bytes, just over the limit, and is refused although the 10 x 10 frame
// would never fill it.
INSTANTIATE_TEST_SUITE_P(
    TileEncoder, RefusedSizes,
    testing::Values(RefusedSize{"NegativeWidth", -1, 10, 128},
                    RefusedSize{"NegativeHeight", 10, -1, 128},
                    RefusedSize{"ZeroTileSize", 10, 10, 0},
                    RefusedSize{"NegativeTileSize", 10, 10, -128},
                    RefusedSize{"FrameJustOverTheLimit", 32768, 16384, 128},  // 2^31 bytes
                    RefusedSize{"FrameFarOverTheLimit", kMax, kMax, 128},
                    RefusedSize{"RowOverTheLimitWithNoRows", 536870912, 0, 128},
                    RefusedSize{"TileOverTheLimit", 10, 10, 23171},
                    RefusedSize{"HugeTileSize", 10, 10, kMax}),
    [](const testing::TestParamInfo<RefusedSize>& info) { return info.param.name; });

// The accepted side of the same limits: a row of 536870911 pixels is 2147483644 bytes, and a tile
// of 23170 x 23170 is 2147395600. Each frame has at most one pixel, so nothing large has to be
// allocated for its pixels.
TEST(TileEncoderSizes, AcceptsEdgesThatNeedNoLargeBuffer) {
    // Four bytes are enough, since the largest frame here is 1 x 1; the pointer must be non-null
    // for the call to count as a frame.
    const uint8_t dummy[4] = {};
    struct Case {
        int32_t width, height, tileSize;
        size_t tiles;
    };
    for (const Case& c : {Case{0, kMax, 128, 0}, Case{536870911, 0, 128, 0}, Case{0, 0, 1, 0},
                          Case{1, 1, 23170, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " / " << c.tileSize);
        std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(c.width, c.height, c.tileSize);
        EXPECT_EQ(encoder->EncodeFrame(dummy).size(), c.tiles);
        // Widening before the multiplication keeps the product from being computed in 32 bits.
        EXPECT_EQ(encoder->PreviousFrame().size(), size_t(c.width) * size_t(c.height) * 4);
    }
}

// ---------------------------------------------------------------- grid

struct GridCase {
    const char* name;
    int32_t width, height;
    // Partial tiles count, so these are quotients rounded up: 1080 / 128 gives 9 rows, the last
    // one 1080 - 1024 = 56 pixels high.
    int32_t columns, rows;
    Tile last;  // x, y, width, height of the last tile in the list
};

class TileGrid : public testing::TestWithParam<GridCase> {};

// Tiles come row by row, left to right, cover the frame exactly, and (with no
// compressor) carry the tile's own pixels, row by row.
TEST_P(TileGrid, ListsEveryTileInOrderWithItsPixels) {
    const GridCase& c = GetParam();
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(c.width, c.height, 128);
    const Frame frame = Frame::Patterned(c.width, c.height);

    // The first frame belongs to the burst, so every tile comes whatever the picture holds.
    const std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());

    ASSERT_EQ(tiles.size(), size_t(c.columns) * size_t(c.rows));
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = tiles[i];
        SCOPED_TRACE(testing::Message() << "tile " << i << " at " << t.x << "," << t.y);
        // The index alone fixes the place: in the 15-column grid tile 134 is column 14 and row 8,
        // at (1792, 1024).
        EXPECT_EQ(t.x, int32_t(i % c.columns) * 128);
        EXPECT_EQ(t.y, int32_t(i / c.columns) * 128);
        EXPECT_EQ(t.width, std::min(128, c.width - t.x));
        EXPECT_EQ(t.height, std::min(128, c.height - t.y));
        // An assert, so that a tile of the wrong size stops the test before its content is
        // compared.
        ASSERT_EQ(t.data.size(), size_t(t.width) * size_t(t.height) * 4);
        EXPECT_TRUE(t.data == frame.Region(t.x, t.y, t.width, t.height));
    }
    // The expected last tile is written out in the case, so it checks the grid without relying on
    // the formulas in the loop.
    const Tile& last = tiles.back();
    EXPECT_EQ(last.x, c.last.x);
    EXPECT_EQ(last.y, c.last.y);
    EXPECT_EQ(last.width, c.last.width);
    EXPECT_EQ(last.height, c.last.height);
    EXPECT_TRUE(encoder->PreviousFrame() == frame.pixels);
}

// The cases cover an exact fit (1920 = 15 * 128, 768 = 6 * 128), remainders such as 1366 - 1280 =
// 86, and last columns or rows of only 3 or 1 pixels.
INSTANTIATE_TEST_SUITE_P(
    TileEncoder, TileGrid,
    testing::Values(GridCase{"FullHd", 1920, 1080, 15, 9, {1792, 1024, 128, 56, {}}},
                    GridCase{"Wxga", 1366, 768, 11, 6, {1280, 640, 86, 128, {}}},
                    GridCase{"ThreePixelLastColumn", 1027, 300, 9, 3, {1024, 256, 3, 44, {}}},
                    GridCase{"OnePixelLastColumn", 129, 1, 2, 1, {128, 0, 1, 1, {}}},
                    GridCase{"OnePixelLastRow", 1, 129, 1, 2, {0, 128, 1, 1, {}}},
                    GridCase{"SinglePixel", 1, 1, 1, 1, {0, 0, 1, 1, {}}}),
    [](const testing::TestParamInfo<GridCase>& info) { return info.param.name; });

TEST(TileGridBytes, FullHdTileSizes) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(1920, 1080, 128);
    const Frame frame(1920, 1080);
    const std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());
    // 15 x 9 tiles. A full one holds 128 * 128 * 4 = 65536 bytes, one in the last row 128 * 56 * 4
    // = 28672.
    ASSERT_EQ(tiles.size(), 135u);
    EXPECT_EQ(tiles[0].data.size(), 65536u);
    EXPECT_EQ(tiles[134].data.size(), 28672u);
}

// ---------------------------------------------------------------- burst

TEST(KeyframeBurst, FiveFramesWithPixelsEmitEveryTileAndTheFifthWritesTheLine) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(200, 130, 128);  // 2 x 2 tiles
    // All zero, like previousFrame: the change test would find nothing.
    const Frame frame(200, 130);
    // One call of EncodeFrame and what must follow from it; `pixels` false passes a null frame.
    struct Call {
        bool pixels;
        size_t tiles;
        int32_t frameCountAfter;
        bool burstLine;
    };
    // Null frames neither send tiles nor count, so the burst ends on the seventh call, the fifth
    // that has pixels. From then on the zero frame equals the store and sends nothing.
    const Call calls[] = {
        {false, 0, 0, false}, {true, 4, 1, false}, {true, 4, 2, false}, {false, 0, 2, false},
        {true, 4, 3, false},  {true, 4, 4, false}, {true, 4, 5, true},  {false, 0, 5, false},
        {true, 0, 5, false},  {true, 0, 5, false},
    };
    int callIndex = 0;
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "call " << callIndex++);
        std::vector<Tile> tiles;
        const std::string out = LoggedText(
            [&] { tiles = encoder->EncodeFrame(call.pixels ? frame.pixels.data() : nullptr); });
        EXPECT_EQ(tiles.size(), call.tiles);
        EXPECT_EQ(encoder->FrameCount(), call.frameCountAfter);
        EXPECT_EQ(out, call.burstLine ? kBurstLine : "");
    }
}

TEST(KeyframeBurst, CountsFramesThatHaveNoTiles) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(0, 0, 128);
    // Must not be null, or the frames would not count; with a 0 x 0 frame there are no pixels to
    // read from it.
    const uint8_t dummy[4] = {};
    const std::string out = LoggedText([&] {
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(encoder->EncodeFrame(dummy).empty());
    });
    // Seven frames stop the count at 5 and write the line once, so the count marks the end of the
    // burst and is not a running total.
    EXPECT_EQ(encoder->FrameCount(), 5);
    EXPECT_EQ(out, kBurstLine);
}

// ---------------------------------------------------------------- requested keyframe

TEST(RequestedKeyframe, SendsEveryTileOnceAndCountsInNoBurst) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(200, 130, 128);  // 2 x 2 tiles
    const Frame frame(200, 130);
    // Each step: requests before the frame, then the tiles it sends and the
    // frame count after it. The picture never changes.
    struct Step {
        int requests;
        size_t tiles;
        int32_t frameCountAfter;
        bool burstLine;
    };
    // The second step shows why requested frames are kept out of the count: it leaves the count at
    // 1, so the burst still sends five frames of its own and its line comes on the sixth step.
    const Step steps[] = {
        {0, 4, 1, false},  // the burst ...
        {1, 4, 1, false},  // ... a keyframe inside it is not one of its frames
        {0, 4, 2, false}, {0, 4, 3, false}, {0, 4, 4, false},
        {0, 4, 5, true},   // the burst ends after five of its own frames
        {0, 0, 5, false},  // a still picture sends nothing
        {1, 4, 5, false},  // a keyframe sends every tile ...
        {0, 0, 5, false},  // ... once
        {3, 4, 5, false},  // requests before a frame are one request
        {0, 0, 5, false},
    };
    int stepIndex = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << stepIndex++);
        for (int i = 0; i < step.requests; ++i) encoder->RequestKeyframe();
        std::vector<Tile> tiles;
        const std::string out = LoggedText([&] { tiles = encoder->EncodeFrame(frame.pixels.data()); });
        EXPECT_EQ(tiles.size(), step.tiles);
        EXPECT_EQ(encoder->FrameCount(), step.frameCountAfter);
        EXPECT_EQ(out, step.burstLine ? kBurstLine : "");
        // Checked after every step: a frame with pixels uses up the request, however many times it
        // was made.
        EXPECT_FALSE(encoder->KeyframePending());
    }
}

TEST(RequestedKeyframe, WaitsForAFrameWithPixels) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(200, 130, 128);
    const Frame frame(200, 130);
    FinishBurst(*encoder, frame);
    encoder->RequestKeyframe();
    // A null frame must leave the request standing, or the receiver would never get the keyframe
    // it asked for.
    EXPECT_TRUE(encoder->EncodeFrame(nullptr).empty());
    EXPECT_TRUE(encoder->KeyframePending());
    // All four tiles come although the picture equals the store, which shows that the request was
    // kept.
    EXPECT_EQ(encoder->EncodeFrame(frame.pixels.data()).size(), 4u);
}

// ---------------------------------------------------------------- change test

// A 214 x 136 frame in tiles of 128: A (0,0) 128 x 128, B (128,0) 86 x 128,
// and the 8-pixel-high row C (0,128), D (128,128) below them.
constexpr int32_t kFrameW = 214, kFrameH = 136;
// Left edge of tiles B and D. Their 86 columns hold 21 whole chunks of 4 pixels, columns 0 to 83;
// columns 84 and 85 belong to no chunk and are not compared.
constexpr int32_t kTileB = 128;

using Edit = void (*)(Frame&);

// The sum wraps at 256: 200 + 100 is stored as 44, a difference of 156 instead of 100, which still
// exceeds the limit of 40. The deltas near the limit, up to 41 either way, cannot wrap on values
// of 60..200, so their differences are exact.
void AddTo(Frame& f, int32_t x, int32_t y, int channel, int delta) {
    uint8_t& b = f.At(x, y)[channel];
    b = uint8_t(int(b) + delta);
}

// Applies `delta` to byte `channel` of the pixels `offsets` (within a chunk)
// in four chunks of tile A, one per sampled row 0, 4, 8, 12, in chunks 0..3.
template <int channel, int delta, int... offsets>
void InFourChunks(Frame& f) {
    // Exactly four chunks are touched, the fewest that make a tile changed, so whether the tile is
    // sent depends only on whether each chunk passes its own limit.
    for (int i = 0; i < 4; ++i) {
        for (int offset : {offsets...}) AddTo(f, 4 * i + offset, 4 * i, channel, delta);
    }
}

// Raises the blue byte of the first pixel in each of `count` neighbouring chunks. For one edit per
// chunk on a compared row, `x0` must be a multiple of 4 from the tile's left edge and `row` a
// multiple of 4 from its top.
void ChunksInOneRow(Frame& f, int count, int32_t x0, int32_t row) {
    for (int k = 0; k < count; ++k) AddTo(f, x0 + 4 * k, row, 0, 100);
}

struct ChangeCase {
    const char* name;
    Edit edit;
    // In grid order, since the test compares the lists element by element.
    std::vector<std::pair<int32_t, int32_t>> emitted;  // tile positions
};

class ChangeTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, EmitsExactlyTheChangedTiles) {
    const ChangeCase& c = GetParam();
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(kFrameW, kFrameH, 128);
    const Frame base = Frame::Patterned(kFrameW, kFrameH);
    // Brings the store to `base` and ends the burst; before that every tile is sent whatever
    // changed.
    FinishBurst(*encoder, base);

    Frame next = base;
    c.edit(next);
    const std::vector<Tile> tiles = encoder->EncodeFrame(next.pixels.data());

    std::vector<std::pair<int32_t, int32_t>> positions;
    // Starts as the base and takes over only the rows of emitted tiles. A store that also took
    // unsent changes would hide them from later comparisons, and they would never add up.
    Frame expectedStore = base;
    for (const Tile& t : tiles) {
        positions.emplace_back(t.x, t.y);
        EXPECT_TRUE(t.data == next.Region(t.x, t.y, t.width, t.height));
        for (int32_t j = 0; j < t.height; ++j) {
            std::copy(next.At(t.x, t.y + j), next.At(t.x, t.y + j) + t.width * 4,
                      expectedStore.At(t.x, t.y + j));
        }
    }
    EXPECT_EQ(positions, c.emitted);
    EXPECT_TRUE(encoder->PreviousFrame() == expectedStore.pixels)
        << "previousFrame takes exactly the emitted tiles";
}

const std::vector<std::pair<int32_t, int32_t>> kNone = {};
const std::vector<std::pair<int32_t, int32_t>> kA = {{0, 0}};

// Each half of a chunk, two pixels or 8 bytes, is summed on its own and must exceed 40: 41 counts
// and 40 does not, two pixels of 21 in one half make 42 and count, but 30 in each half does not
// although the chunk differs by 60. Alpha weighs as much as a colour.
INSTANTIATE_TEST_SUITE_P(
    TileEncoder, ChangeTest,
    testing::Values(
        ChangeCase{"IdenticalFrame", [](Frame&) {}, kNone},
        ChangeCase{"OneByteUpBy41", InFourChunks<1, 41, 0>, kA},
        ChangeCase{"OneByteDownBy41", InFourChunks<1, -41, 0>, kA},
        ChangeCase{"OneByteUpBy40", InFourChunks<1, 40, 0>, kNone},
        ChangeCase{"TwentyOneInBothPixelsOfTheLowHalf", InFourChunks<0, 21, 0, 1>, kA},
        ChangeCase{"TwentyOneInBothPixelsOfTheHighHalf", InFourChunks<2, 21, 2, 3>, kA},
        ChangeCase{"ThirtyInEachHalf", InFourChunks<0, 30, 1, 2>, kNone},
        ChangeCase{"AlphaOnlyBy41", InFourChunks<3, 41, 3>, kA},
        ChangeCase{"AlphaOnlyBy40", InFourChunks<3, 40, 3>, kNone},
        ChangeCase{"FourChunksInOneRow", [](Frame& f) { ChunksInOneRow(f, 4, 0, 8); }, kA},
        ChangeCase{"ThreeChunks", [](Frame& f) { ChunksInOneRow(f, 3, 0, 8); }, kNone},
        ChangeCase{"ThreeChunksSpreadOverRows",
                   [](Frame& f) {
                       // All three rows are sampled and each adds one changed chunk at column 40,
                       // one short of the four a tile needs.
                       for (int32_t row : {0, 60, 124}) AddTo(f, 40, row, 2, 100);
                   },
                   kNone},
        ChangeCase{"FourChunksSpreadOverRows",
                   [](Frame& f) {
                       // Row 120 adds the fourth chunk; counts are gathered over the whole tile,
                       // and row 124 is the last one sampled in a tile 128 high.
                       for (int32_t row : {0, 60, 120, 124}) AddTo(f, 40, row, 2, 100);
                   },
                   kA},
        ChangeCase{"EveryUnsampledRow",
                   [](Frame& f) {
                       // The frame row can stand for the row within the tile because tiles begin
                       // at rows 0 and 128, both multiples of 4.
                       for (int32_t y = 0; y < kFrameH; ++y)
                           for (int32_t x = 0; x < kFrameW; ++x)
                               if (y % 4 != 0) AddTo(f, x, y, 1, 100);
                   },
                   kNone},
        ChangeCase{"NarrowTileWholeChunks",
                   [](Frame& f) { ChunksInOneRow(f, 4, kTileB + 68, 4); }, {{kTileB, 0}}},
        ChangeCase{"NarrowTileUnexaminedLastTwoColumns",
                   [](Frame& f) {
                       // Changes the two columns past the last whole chunk in every row of tile B,
                       // so even large differences there go unseen.
                       for (int32_t y = 0; y < 128; ++y)
                           for (int32_t x : {kTileB + 84, kTileB + 85})
                               for (int ch = 0; ch < 4; ++ch) AddTo(f, x, y, ch, 100);
                   },
                   kNone},
        ChangeCase{"LowRowOfTiles",
                   [](Frame& f) {
                       // The lower tiles are 8 pixels high, so only frame rows 128 and 132 are
                       // sampled; one tile is changed on each.
                       ChunksInOneRow(f, 4, 0, 132);
                       ChunksInOneRow(f, 4, kTileB, 128);
                   },
                   {{0, 128}, {kTileB, 128}}},
        ChangeCase{"TwoTilesOfFour",
                   [](Frame& f) {
                       ChunksInOneRow(f, 4, 64, 0);          // chunks 16..19 of A
                       // Row 129 is row 1 of tile C, so this edit sends nothing and C is missing
                       // from the expected list.
                       ChunksInOneRow(f, 4, 0, 129);         // unsampled row of C
                       ChunksInOneRow(f, 4, kTileB, 132);    // D
                   },
                   {{0, 0}, {kTileB, 128}}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ChangeTestHistory, ThreeChangedChunksWaitForAFourth) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(128, 128, 128);
    const Frame base = Frame::Patterned(128, 128);
    FinishBurst(*encoder, base);

    Frame three = base;
    ChunksInOneRow(three, 3, 0, 16);
    // Three chunks are too few, and the store must keep the base pixels so that these differences
    // are still there on the next frame.
    EXPECT_TRUE(encoder->EncodeFrame(three.pixels.data()).empty());
    EXPECT_TRUE(encoder->PreviousFrame() == base.pixels);

    Frame four = three;
    // A single chunk at column 100 of sampled row 64. Measured against the last frame it would be
    // the only change; against the last sent pixels it is the fourth.
    AddTo(four, 100, 64, 1, -50);
    const std::vector<Tile> tiles = encoder->EncodeFrame(four.pixels.data());
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_TRUE(tiles[0].data == four.pixels);
    EXPECT_TRUE(encoder->PreviousFrame() == four.pixels);
    EXPECT_TRUE(encoder->EncodeFrame(four.pixels.data()).empty());
}

// Blue rises by 1 per frame: each half differs from the last emitted pixels
// by 2 more each frame and crosses 40 on the 21st frame after an emission.
TEST(ChangeTestHistory, SlowDriftIsEmittedOnceItAddsUp) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(128, 128, 128);
    Frame frame = Frame::Patterned(128, 128);
    FinishBurst(*encoder, frame);

    std::vector<int> emittedOn;
    for (int n = 1; n <= 42; ++n) {
        // Steps over the blue bytes only. Values begin at 200 or less and rise by 42, so none
        // wraps.
        for (size_t i = 0; i < frame.pixels.size(); i += 4) ++frame.pixels[i];
        if (!encoder->EncodeFrame(frame.pixels.data()).empty()) emittedOn.push_back(n);
    }
    // After 20 frames each half differs by 40, which is not enough; the 21st makes it 42. Sending
    // resets the store to the current picture, so the count starts over and ends on frame 42.
    EXPECT_EQ(emittedOn, (std::vector<int>{21, 42}));
}

TEST(ChangeTestHistory, TileNarrowerThanAChunkIsNeverEmittedAfterTheBurst) {
    ScopedTurboJpegFaults faults;
    // The second tile is 131 - 128 = 3 pixels wide and holds no whole chunk, so nothing in it is
    // compared.
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(131, 8, 128);
    Frame frame = Frame::Patterned(131, 8);
    FinishBurst(*encoder, frame);
    // Inverting changes every byte of both tiles, yet only the first one can be found changed.
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] ^= 0xFF;
    const std::vector<Tile> tiles = encoder->EncodeFrame(frame.pixels.data());
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].x, 0);
}

TEST(ChangeTestHistory, NullFrameAfterTheBurstChangesNothing) {
    ScopedTurboJpegFaults faults;
    std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(64, 64, 32);
    const Frame base = Frame::Patterned(64, 64);
    FinishBurst(*encoder, base);
    std::vector<Tile> tiles;
    // No tiles, no log line, no step of the frame count and no change to the store.
    EXPECT_EQ(LoggedText([&] { tiles = encoder->EncodeFrame(nullptr); }), "");
    EXPECT_TRUE(tiles.empty());
    EXPECT_EQ(encoder->FrameCount(), 5);
    EXPECT_TRUE(encoder->PreviousFrame() == base.pixels);
}

// ---------------------------------------------------------------- SIMD vs scalar

// The rule read plainly: over rows 0, 4, 8, ... and whole chunks only, a
// chunk counts when either half's sum of absolute differences exceeds 40; a
// tile is changed with 4 or more such chunks.
bool ScalarTileChanged(const uint8_t* previous, const uint8_t* current, int32_t frameWidth,
                       const Tile& t) {
    int changed = 0;
    // Rows and chunks are counted from the tile's own corner: a tile at y = 10 is sampled at frame
    // rows 10, 14 and 18.
    for (int32_t j = 0; j < t.height; j += 4) {
        // The integer division drops a last partial chunk, so a tile 10 pixels wide compares 8
        // columns.
        for (int32_t k = 0; k < t.width / 4; ++k) {
            const size_t at = (size_t(t.y + j) * frameWidth + t.x + 4 * k) * 4;
            int sums[2] = {0, 0};
            // Bytes 0 to 7, the first two pixels, go into one sum and bytes 8 to 15 into the
            // other.
            for (int b = 0; b < 16; ++b) sums[b / 8] += std::abs(int(current[at + b]) - previous[at + b]);
            if (sums[0] > 40 || sums[1] > 40) ++changed;
        }
    }
    return changed >= 4;
}

struct RandomCase {
    int32_t width, height, tileSize;
};

TEST(ChangeTestSimd, MatchesTheScalarRuleOnRandomFrames) {
    ScopedTurboJpegFaults faults;
    // The fixed seed repeats the same engine sequence on each run, so a failing trial can be
    // reproduced.
    std::mt19937 rng(20261222);
    // The sizes give awkward tiles: 70 / 16 leaves a last column 6 wide with one whole chunk, 41 /
    // 10 puts tile corners off multiples of 4 and leaves a column 1 wide, and 37 / 37 is a single
    // tile of 9 chunks and one leftover column.
    for (const RandomCase& c : {RandomCase{70, 45, 16}, RandomCase{41, 33, 10}, RandomCase{37, 9, 37}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " / " << c.tileSize);
        std::unique_ptr<TileEncoder> encoder = MakeRawEncoder(c.width, c.height, c.tileSize);
        Frame frame(c.width, c.height);
        for (uint8_t& b : frame.pixels) b = uint8_t(rng());
        FinishBurst(*encoder, frame);

        // Every tile's rectangle, from a burst-like listing of the grid.
        std::vector<Tile> grid;
        // Lists the tiles row by row as the encoder does, because the two lists of places are
        // compared in order.
        for (int32_t y = 0; y < c.height; y += c.tileSize)
            for (int32_t x = 0; x < c.width; x += c.tileSize)
                grid.push_back({x, y, std::min(c.tileSize, c.width - x), std::min(c.tileSize, c.height - y), {}});

        // A zero from `coin`, one draw in ten, picks a large change. The bounds are inclusive, so
        // the highest `place` is the last byte of the frame.
        std::uniform_int_distribution<int> edits(0, 40), small(-24, 24), big(-255, 255), coin(0, 9);
        std::uniform_int_distribution<size_t> place(0, frame.pixels.size() - 1);
        for (int trial = 0; trial < 1500; ++trial) {
            // Mostly changes near the threshold, clustered in a few chunks,
            // with an occasional large one.
            for (int e = edits(rng); e > 0; --e) {
                const size_t at = place(rng);
                const int delta = coin(rng) == 0 ? big(rng) : small(rng);
                // Changes 1 to 4 neighbouring bytes and cuts the run off at the end of the buffer.
                const size_t end = std::min(frame.pixels.size(), at + 1 + coin(rng) % 4);
                for (size_t b = at; b < end; ++b) {
                    // Clamping avoids wraparound, which would turn a small step at 0 or 255 into a
                    // difference near 255. Edits build up over the trials, so unsent ones bring
                    // tiles nearer to the limit.
                    frame.pixels[b] = uint8_t(std::clamp(int(frame.pixels[b]) + delta, 0, 255));
                }
            }
            // A copy taken before EncodeFrame, because encoding overwrites the stored pixels of
            // the tiles it sends and the scalar rule needs the store as it was.
            const std::vector<uint8_t> before = encoder->PreviousFrame();
            std::vector<std::pair<int32_t, int32_t>> expected;
            for (const Tile& t : grid) {
                if (ScalarTileChanged(before.data(), frame.pixels.data(), c.width, t)) expected.emplace_back(t.x, t.y);
            }
            std::vector<std::pair<int32_t, int32_t>> got;
            for (const Tile& t : encoder->EncodeFrame(frame.pixels.data())) got.emplace_back(t.x, t.y);
            ASSERT_EQ(got, expected) << "trial " << trial;
        }
    }
}

}  // namespace
