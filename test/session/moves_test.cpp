// Moves through a session: the capture's moves reach the frame, the encoder
// sends only what they do not bring, and a receiver that applies them keeps
// the screen. Without the option, frames are what they always were.

#include "test/session/session_fixture.h"
#include "test/support/receiver_canvas.h"
#include "test/support/scrolled_page.h"

namespace {

constexpr int32_t kWide = 640;
constexpr int32_t kHigh = 384;

class SessionMovesTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        tp::Reset();
        SingleOutput(kWide, kHigh);
    }

    // Starts with `moves` and streams the burst of the view at (0, y).
    void StartScrolledTo(bool moves, int32_t y) {
        SessionOptions options;
        options.moves = moves;
        ASSERT_TRUE(session->Start(CaptureRequest{}, options));
        const std::vector<uint8_t> view = PageView(kWide, kHigh, 0, y);
        for (int i = 1; i <= 5; ++i) {
            tp::QueueFrame(view, i);
            const std::optional<SessionFrame> frame = session->NextFrame();
            ASSERT_TRUE(frame.has_value());
            ASSERT_TRUE(canvas.Apply({}, frame->tiles));
        }
    }

    ReceiverCanvas canvas{kWide, kHigh};
};

struct Scripted {
    const char* name;
    // Whether the platform names the move (as DXGI does) or only the dirty
    // rectangle (as the Linux providers do).
    bool platformMoves;
};

}  // namespace

TEST_F(SessionMovesTest, AScrolledPageArrivesAsMovesAndTheExposedTiles) {
    for (const Scripted& c : {Scripted{"move rectangles", true}, Scripted{"a dirty rectangle", false}}) {
        SCOPED_TRACE(c.name);
        session->Stop();
        canvas = ReceiverCanvas(kWide, kHigh);
        int32_t y = 400;
        StartScrolledTo(true, y);
        int64_t time = 10;
        for (const int32_t dy : {40, 40, -40, -40, 40}) {
            y += dy;
            const std::vector<uint8_t> view = PageView(kWide, kHigh, 0, y);
            const LONG exposedTop = dy > 0 ? kHigh - dy : 0;
            tp::QueueFrame(view, ++time);
            if (c.platformMoves) {
                tp::SetMoveRects({DXGI_OUTDUPL_MOVE_RECT{POINT{0, std::max(dy, 0)},
                                                         RECT{0, std::max(-dy, 0), kWide, kHigh - std::max(dy, 0)}}});
                tp::SetDirtyRects({RECT{0, exposedTop, kWide, exposedTop + std::abs(dy)}});
            } else {
                tp::SetDirtyRects({RECT{0, 0, kWide, kHigh}});
            }
            const std::optional<SessionFrame> frame = session->NextFrame();
            ASSERT_TRUE(frame.has_value()) << "scroll by " << dy;
            ASSERT_TRUE(frame->moves.has_value());
            const MoveRect expected{0, std::max(dy, 0), 0, std::max(-dy, 0), kWide, kHigh - std::abs(dy)};
            EXPECT_EQ(*frame->moves, std::vector<MoveRect>{expected});
            // Only the row of tiles the scroll exposed.
            for (const Tile& tile : frame->tiles) {
                EXPECT_TRUE(tile.y + tile.height > exposedTop && tile.y < exposedTop + std::abs(dy))
                    << "tile " << tile.x << "," << tile.y << " after a scroll by " << dy;
            }
            EXPECT_EQ(frame->tiles.size(), 5u);
            ASSERT_TRUE(canvas.Apply(*frame->moves, frame->tiles));
        }
        // Against a receiver of one keyframe of the same view.
        const std::vector<uint8_t> last = PageView(kWide, kHigh, 0, y);
        TileEncoder fresh(kWide, kHigh, 128, 1);
        ReceiverCanvas keyframe(kWide, kHigh);
        ASSERT_TRUE(keyframe.Apply({}, fresh.EncodeFrame(last.data())));
        const ReceiverCanvas::Error error = canvas.Against(last);
        const ReceiverCanvas::Error reference = keyframe.Against(last);
        EXPECT_LE(error.mean, reference.mean * 1.25 + 0.25) << "a keyframe's mean error: " << reference.mean;
        EXPECT_LE(error.largest, reference.largest + 24) << "a keyframe's largest error: " << reference.largest;
    }
}

// The same frames, with and without the option, except for the moves.
TEST_F(SessionMovesTest, WithoutTheOptionFramesCarryNoMovesAndEveryChangedTile) {
    StartScrolledTo(false, 0);
    tp::QueueFrame(PageView(kWide, kHigh, 0, 40), 10);
    tp::SetMoveRects({DXGI_OUTDUPL_MOVE_RECT{POINT{0, 40}, RECT{0, 0, kWide, kHigh - 40}}});
    tp::SetDirtyRects({RECT{0, kHigh - 40, kWide, kHigh}});
    const std::optional<SessionFrame> frame = session->NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->moves.has_value());
    EXPECT_EQ(frame->tiles.size(), 15u);
}

// A move that brings every pixel of the tiles it lands on still makes a
// frame, with no tiles; moves met in the burst are dropped.
TEST_F(SessionMovesTest, AFrameOfOnlyMovesIsSentAndTheBurstSendsNone) {
    SessionOptions options;
    options.moves = true;
    ASSERT_TRUE(session->Start(CaptureRequest{}, options));
    // A view whose bottom rows of tiles show the same as the two above.
    std::vector<uint8_t> view = PageView(kWide, kHigh, 0, 0);
    std::copy_n(view.begin(), kWide * 128 * 4, view.begin() + kWide * 256 * 4);
    for (int i = 1; i <= 5; ++i) {
        tp::QueueFrame(view, i);
        tp::SetMoveRects({DXGI_OUTDUPL_MOVE_RECT{POINT{0, 0}, RECT{0, 256, kWide, kHigh}}});
        tp::SetDirtyRects({});
        const std::optional<SessionFrame> frame = session->NextFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->moves, std::vector<MoveRect>{}) << "burst frame " << i;
    }
    tp::QueueFrame(view, 6);
    tp::SetMoveRects({DXGI_OUTDUPL_MOVE_RECT{POINT{0, 0}, RECT{0, 256, kWide, kHigh}}});
    tp::SetDirtyRects({});
    const std::optional<SessionFrame> frame = session->NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->tiles.empty());
    EXPECT_EQ(frame->moves, (std::vector<MoveRect>{{0, 0, 0, 256, kWide, 128}}));
}
