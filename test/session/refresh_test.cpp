/*
 * Checks when a session sends a refresh, the extra frame that follows a still period and brings
 * tiles without a new platform frame. Each test gets past the opening burst with a known picture,
 * moves the clock by hand and looks at what NextFrame returns. Changes too small for the sampled
 * change test show that a refresh picks up what normal encoding left out, and that such a change
 * restarts the still period.
 */
#include "test/session/session_fixture.h"

namespace {

// The tests advance by 120 ms to pass this period in one step, or by 60 ms to need two.
constexpr int kStillMs = 100;

SessionOptions RefreshAfter(int ms) {
    SessionOptions options;
    options.refreshMs = ms;
    return options;
}

// `pixels` with one row of tile (0, 0) changed, a row that the sampled
// change test does not read.
std::vector<uint8_t> OneRowChanged(std::vector<uint8_t> pixels, UINT row = 1) {
    for (size_t i = 0; i < 128 * 4; ++i) {
        // Flipping a bit makes every byte of the row segment differ from before, whatever the
        // picture held.
        pixels[row * SessionTest::kWidth * 4 + i] ^= 0x40;
    }
    return pixels;
}

}  // namespace

TEST_F(SessionTest, RefreshComesOncePerStillPeriodWithoutANewFrame) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(RefreshAfter(kStillMs), pixels);
    EXPECT_FALSE(session->NextFrame().has_value()) << "not due yet";

    Advance(kStillMs + 20);
    const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
    const std::optional<SessionFrame> refresh = session->NextFrame();
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(refresh->tiles.size(), kTiles) << "every tile sent since the last refresh";
    EXPECT_EQ(refresh->width, static_cast<int32_t>(kWidth));
    EXPECT_EQ(tp::Calls(tp::Op::AcquireNextFrame).size(), acquired) << "no platform frame needed";

    // The refresh above left nothing pending and no frame has come since, so a second full period
    // gives nothing.
    Advance(kStillMs + 20);
    EXPECT_FALSE(session->NextFrame().has_value()) << "one refresh per still period";
}

TEST_F(SessionTest, RefreshHealsAChangeTheSampledTestMissed) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(RefreshAfter(kStillMs), pixels);
    // Uses up the refresh owed for the burst, which would bring every tile and hide the single one
    // expected below.
    Advance(kStillMs + 20);
    ASSERT_TRUE(session->NextFrame().has_value()) << "the burst's refresh";

    tp::QueueFrame(OneRowChanged(pixels), 10);
    EXPECT_FALSE(session->NextFrame().has_value()) << "the change test lets it through";
    Advance(kStillMs + 20);
    const std::optional<SessionFrame> refresh = session->NextFrame();
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(TilePlaces(*refresh), std::vector<std::string>{"0,0"});
}

TEST_F(SessionTest, AChangeDuringTheStillPeriodPostponesTheRefresh) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(RefreshAfter(kStillMs), pixels);
    Advance(kStillMs * 6 / 10);
    tp::QueueFrame(OneRowChanged(pixels), 10);
    EXPECT_FALSE(session->NextFrame().has_value());
    // By these advances 120 ms have passed since the burst but only 60 since the change, so
    // nothing is due; the next step makes it 120 since the change.
    Advance(kStillMs * 6 / 10);
    EXPECT_FALSE(session->NextFrame().has_value()) << "still for less than the period since the change";
    Advance(kStillMs * 6 / 10);
    EXPECT_TRUE(session->NextFrame().has_value());
}

TEST_F(SessionTest, NothingToRefreshGivesNull) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(RefreshAfter(kStillMs), pixels);
    Advance(kStillMs + 20);
    ASSERT_TRUE(session->NextFrame().has_value());
    // Rows rewritten with what they held: armed, but nothing differs.
    tp::QueueFrame(pixels, 10);
    EXPECT_FALSE(session->NextFrame().has_value());
    Advance(kStillMs + 20);
    EXPECT_FALSE(session->NextFrame().has_value());
}

TEST_F(SessionTest, APointerOnlyFrameNeitherEncodesNorPostponesTheRefresh) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(RefreshAfter(kStillMs), pixels);
    Advance(kStillMs * 6 / 10);
    // No desktop update: the capturer reports no rows and copies nothing.
    tp::QueueFrame(Pixels(2), 0);
    EXPECT_FALSE(session->NextFrame().has_value());
    // The empty queue shows that the pointer frame was taken, not merely left waiting.
    EXPECT_EQ(tp::QueuedFrames(), 0u);
    Advance(kStillMs * 6 / 10);
    EXPECT_TRUE(session->NextFrame().has_value()) << "due as if the pointer frame never came";
}

TEST_F(SessionTest, WithRefreshOffAStillScreenStaysNull) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(SessionOptions{}, pixels);
    // The same missed row that a refresh would heal; with the default options it stays unsent
    // however long the screen is still.
    tp::QueueFrame(OneRowChanged(pixels), 10);
    EXPECT_FALSE(session->NextFrame().has_value());
    Advance(kStillMs + 20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(session->NextFrame().has_value());
    }
    // A real change still arrives as it always did.
    tp::QueueFrame(Pixels(3), 11);
    const std::optional<SessionFrame> frame = session->NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->tiles.size(), kTiles);
}
