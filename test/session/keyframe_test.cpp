// requestKeyframe: the next frame carries every tile, once, whether or not
// the screen changed, and the burst is neither lengthened nor shortened.
#include "test/session/session_fixture.h"

namespace {

// `pixels` with tile (0, 0) changed enough for the change test.
std::vector<uint8_t> FirstTileChanged(std::vector<uint8_t> pixels) {
    // Rows are kWidth * 4 bytes apart and the tile covers the first 128 * 4 of each. Flipping the
    // top bit moves every byte by 128, for example 0x10 to 0x90.
    for (size_t row = 0; row < 128; ++row) {
        for (size_t i = 0; i < 128 * 4; ++i) pixels[row * SessionTest::kWidth * 4 + i] ^= 0x80;
    }
    return pixels;
}

}  // namespace

TEST_F(SessionTest, AKeyframeOnAStillScreenComesFromTheKeptFrameAtOnce) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(SessionOptions{}, pixels);
    EXPECT_FALSE(session->NextFrame().has_value()) << "a still screen sends nothing";

    session->RequestKeyframe();
    session->RequestKeyframe();
    // A wait of this thread on the fake clock would move it to the deadline, so an unchanged time
    // shows there was none.
    const auto waitedFrom = clock.Now();
    const std::optional<SessionFrame> keyframe = session->NextFrame();
    ASSERT_TRUE(keyframe.has_value());
    EXPECT_EQ(keyframe->tiles.size(), kTiles);
    EXPECT_EQ(keyframe->timestamp, 5) << "the kept frame's";
    EXPECT_EQ(clock.Now(), waitedFrom) << "no wait for a change";
    EXPECT_FALSE(session->NextFrame().has_value()) << "two requests, one keyframe";
}

TEST_F(SessionTest, AKeyframeTakesANewFrameThatIsAlreadyThere) {
    const std::vector<uint8_t> pixels = Pixels(1);
    StartPastBurst(SessionOptions{}, pixels);
    session->RequestKeyframe();
    // Only one tile differs, so a full set of tiles below is due to the request and not to the
    // change.
    tp::QueueFrame(FirstTileChanged(pixels), 6);
    const std::optional<SessionFrame> keyframe = session->NextFrame();
    ASSERT_TRUE(keyframe.has_value());
    EXPECT_EQ(keyframe->tiles.size(), kTiles);
    EXPECT_EQ(keyframe->timestamp, 6);

    // Going back to the first picture changes tile (0, 0) alone, measured against the frame the
    // keyframe carried.
    tp::QueueFrame(pixels, 7);
    const std::optional<SessionFrame> next = session->NextFrame();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(TilePlaces(*next), std::vector<std::string>{"0,0"}) << "changes only, after the keyframe";
}

TEST_F(SessionTest, AKeyframeDuringTheBurstIsNotOneOfItsFrames) {
    const std::vector<uint8_t> pixels = Pixels(1);
    // Started directly, as StartPastBurst would use up the burst this test needs.
    ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
    tp::QueueFrame(pixels, 1);
    ASSERT_TRUE(session->NextFrame().has_value());
    session->RequestKeyframe();
    // Nothing is queued, so the kept frame is the only source.
    ASSERT_TRUE(session->NextFrame().has_value()) << "the keyframe, from the kept frame";
    // Still five burst frames of the same picture, each with every tile.
    for (int i = 2; i <= 5; ++i) {
        // Frame 1 and these four make five. Had the keyframe counted as one, the frame at i = 5
        // would fall past the burst and, being unchanged, send nothing.
        tp::QueueFrame(pixels, i);
        const std::optional<SessionFrame> frame = session->NextFrame();
        ASSERT_TRUE(frame.has_value()) << "burst frame " << i;
        EXPECT_EQ(frame->tiles.size(), kTiles);
    }
    // The opposite check: a burst lengthened by the keyframe would still send this one.
    tp::QueueFrame(pixels, 6);
    EXPECT_FALSE(session->NextFrame().has_value()) << "past the burst";
}
