// Moves: the encoder moves its record of sent pixels as the receiver moves
// its picture, so a scrolled page costs only the tiles it exposes, and the
// receiver's picture stays the screen's within the JPEG error.

#include "encoder_test_support.h"
#include "test/support/receiver_canvas.h"
#include "test/support/scrolled_page.h"

namespace {

constexpr int32_t kWidth = 640;   // 5 columns of tiles
constexpr int32_t kHeight = 384;  // 3 rows of tiles

// The move a scroll of the view by (dx, dy) page pixels makes: what stays
// in view slides the other way.
MoveRect ScrollMove(int32_t dx, int32_t dy) {
    return MoveRect{std::max(dx, 0), std::max(dy, 0), std::max(-dx, 0), std::max(-dy, 0),
                    kWidth - std::abs(dx), kHeight - std::abs(dy)};
}

// Whether the tile at (x, y) meets the part of the view the scroll exposed.
bool MeetsExposed(const Tile& tile, const MoveRect& move) {
    const bool insideColumns = tile.x >= move.x && tile.x + tile.width <= move.x + move.width;
    const bool insideRows = tile.y >= move.y && tile.y + tile.height <= move.y + move.height;
    return !(insideColumns && insideRows);
}

struct ScrollCase {
    const char* name;
    int32_t dx;
    int32_t dy;
};

const ScrollCase kScrolls[] = {
    {"down the page by 40", 0, 40},
    {"up the page by 40", 0, -40},
    {"right by 40", 40, 0},
    {"left by 24", -24, 0},
};

// The encoder after its burst of the view at (x, y), and the receiver that
// took it.
struct Stream {
    TileEncoder encoder{kWidth, kHeight, 128, 2};
    ReceiverCanvas canvas{kWidth, kHeight};

    explicit Stream(const std::vector<uint8_t>& first) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(canvas.Apply({}, encoder.EncodeFrame(first.data())));
        }
    }
};

}  // namespace

TEST(MovesTest, AScrollSendsOnlyTheExposedTilesAndTheReceiverKeepsTheScreen) {
    CapturedLog log;
    for (const ScrollCase& c : kScrolls) {
        SCOPED_TRACE(c.name);
        int32_t x = 200, y = 300;
        Stream stream(PageView(kWidth, kHeight, x, y));
        for (int step = 1; step <= 3; ++step) {
            x += c.dx;
            y += c.dy;
            const std::vector<uint8_t> view = PageView(kWidth, kHeight, x, y);
            const MoveRect move = ScrollMove(c.dx, c.dy);
            ASSERT_TRUE(stream.encoder.ApplyMoves({move}));
            const std::vector<Tile> tiles = stream.encoder.EncodeFrame(view.data());
            EXPECT_FALSE(tiles.empty()) << "step " << step;
            for (const Tile& tile : tiles) {
                EXPECT_TRUE(MeetsExposed(tile, move)) << "step " << step << ": tile " << tile.x << "," << tile.y;
            }
            ASSERT_TRUE(stream.canvas.Apply({move}, tiles));
        }
        // A fresh receiver of the final view, for the error a keyframe has.
        const std::vector<uint8_t> last = PageView(kWidth, kHeight, x, y);
        TileEncoder fresh(kWidth, kHeight, 128, 2);
        ReceiverCanvas keyframe(kWidth, kHeight);
        ASSERT_TRUE(keyframe.Apply({}, fresh.EncodeFrame(last.data())));
        const ReceiverCanvas::Error moved = stream.canvas.Against(last);
        const ReceiverCanvas::Error reference = keyframe.Against(last);
        EXPECT_LE(moved.mean, reference.mean * 1.25 + 0.25) << "a keyframe's mean error: " << reference.mean;
        EXPECT_LE(moved.largest, reference.largest + 24) << "a keyframe's largest error: " << reference.largest;
    }
}

TEST(MovesTest, WithoutTheMoveTheSameScrollSendsEveryTile) {
    CapturedLog log;
    Stream stream(PageView(kWidth, kHeight, 200, 300));
    const std::vector<uint8_t> view = PageView(kWidth, kHeight, 200, 340);
    EXPECT_EQ(stream.encoder.EncodeFrame(view.data()).size(), 15u);
}

TEST(MovesTest, MovesAreRefusedWhenEveryTileGoesAnywayOrAMoveDoesNotFit) {
    CapturedLog log;
    const std::vector<uint8_t> view = PageView(kWidth, kHeight, 0, 0);
    TileEncoder encoder(kWidth, kHeight, 128, 1);
    EXPECT_FALSE(encoder.ApplyMoves({ScrollMove(0, 40)})) << "during the burst";
    for (int i = 0; i < 5; ++i) encoder.EncodeFrame(view.data());
    encoder.RequestKeyframe();
    EXPECT_FALSE(encoder.ApplyMoves({ScrollMove(0, 40)})) << "with a keyframe requested";
    encoder.EncodeFrame(view.data());

    const MoveRect outside[] = {
        {0, 0, 1, 0, kWidth, 10},            // one column past the right edge
        {0, kHeight - 9, 0, 0, 10, 10},      // its source below the bottom
        {-1, 0, 0, 0, 10, 10},               // a negative source
        {0, 0, 0, 0, 0, 10},                 // empty
        {0, 0, 0, 0, 10, -3},                // reversed
        {0, 0, 0x7FFFFFF0, 0, 0x20, 1},      // past what an int holds
    };
    for (const MoveRect& move : outside) {
        // A good move before it is not applied either.
        EXPECT_FALSE(encoder.ApplyMoves({ScrollMove(0, 40), move}));
    }
    EXPECT_TRUE(encoder.EncodeFrame(view.data()).empty()) << "nothing moved, nothing changed";
}

// A move lands what the receiver held at the source: tiles of the frame
// stream's quality, which the refresh sends again at its own.
TEST(MovesTest, TheRefreshResendsTheTilesAMoveLandedOn) {
    CapturedLog log;
    Stream stream(PageView(kWidth, kHeight, 0, 0));
    stream.encoder.EncodeRefresh(PageView(kWidth, kHeight, 0, 0).data(), 90);
    const std::vector<uint8_t> view = PageView(kWidth, kHeight, 0, 130);
    ASSERT_TRUE(stream.encoder.ApplyMoves({ScrollMove(0, 130)}));
    EXPECT_FALSE(stream.encoder.EncodeFrame(view.data()).empty());
    // Destination rows 0..254 lie in tile rows 0 and 1; the exposed rows
    // 254..384 in rows 1 and 2: every tile is refreshed.
    EXPECT_EQ(stream.encoder.EncodeRefresh(view.data(), 90).size(), 15u);
    EXPECT_FALSE(stream.encoder.RefreshPending());
}
