// A session's own capturer lends the encoder its mapped picture instead of
// copying it out: the tiles are those of the pictures as captured, byte for
// byte, whether the picture was lent or copied, and a picture taken back
// (its staging texture rewritten) is never read again.
#include "test/session/reference_tiles.h"

namespace {

constexpr int32_t kTileSize = 128;

// `pixels` with tile (0, 0) changed enough for the change test.
std::vector<uint8_t> FirstTileChanged(std::vector<uint8_t> pixels) {
    for (size_t row = 0; row < kTileSize; ++row) {
        for (size_t i = 0; i < kTileSize * 4; ++i) pixels[row * SessionTest::kWidth * 4 + i] ^= 0x80;
    }
    return pixels;
}

}  // namespace

TEST_F(SessionTest, LentOrCopiedPicturesGiveTheTilesOfThePicturesAsCaptured) {
    const std::vector<uint8_t> first = Pixels(1);
    const std::vector<uint8_t> changed = FirstTileChanged(first);
    const std::vector<uint8_t> other = Pixels(3);
    const std::vector<std::vector<uint8_t>> pictures = {first, first, first, first, first, changed, other, other};
    const std::vector<std::vector<Tile>> want = ReferenceTiles(pictures);
    struct Case {
        const char* name;
        UINT rowPitch;  // 0: packed rows, which are lent; padded ones are copied
    };
    for (const Case& c : {Case{"packed rows", 0}, Case{"padded rows", kWidth * 4 + 64}}) {
        session.reset();
        tp::Reset();
        const int adapter = tp::AddAdapter(L"Adapter");
        tp::AddOutput(adapter, RECT{0, 0, LONG{kWidth}, LONG{kHeight}}, kWidth, kHeight, 0, 0, c.rowPitch);
        session = std::make_unique<CaptureSession>(clock, platformMutex);
        ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{})) << c.name;
        for (size_t i = 0; i < pictures.size(); ++i) {
            tp::QueueFrame(pictures[i], static_cast<int64_t>(i + 1));
            const std::optional<SessionFrame> frame = session->NextFrame();
            const std::string what = std::string(c.name) + ", frame " + std::to_string(i + 1);
            ASSERT_EQ(frame.has_value(), !want[i].empty()) << what;
            if (frame) ExpectSameTiles(frame->tiles, want[i], what);
            EXPECT_FALSE(tp::Mapped()) << what << ": mapped only while the encoder reads it";
        }
        session->Stop();
        EXPECT_FALSE(tp::Mapped()) << c.name << ": the loan ends with the capture";
        EXPECT_TRUE(tp::AllReleased()) << c.name;
    }
}

// The copy into the staging texture rewrites the lent picture; when the
// mapping that would lend the new one fails, the session has no picture
// until the next frame, and a keyframe asked for meanwhile waits for it.
TEST_F(SessionTest, AKeyframeAfterAFrameWhosePictureCouldNotBeMappedComesWithTheNextFrame) {
    const std::vector<uint8_t> first = Pixels(1);
    StartPastBurst(SessionOptions{}, first);
    session->RequestKeyframe();
    tp::QueueFrame(Pixels(2), 6);
    tp::FailAt(tp::Op::Map, E_FAIL, static_cast<int>(tp::Calls(tp::Op::Map).size()) + 1, true);
    EXPECT_FALSE(session->NextFrame().has_value()) << "no picture to make the keyframe of";
    EXPECT_FALSE(tp::Mapped());

    const std::vector<uint8_t> next = Pixels(3);
    tp::QueueFrame(next, 7);
    const std::optional<SessionFrame> keyframe = session->NextFrame();
    ASSERT_TRUE(keyframe.has_value());
    ExpectSameTiles(keyframe->tiles, ReferenceTiles({next})[0], "the keyframe");
    tp::QueueFrame(next, 8);
    EXPECT_FALSE(session->NextFrame().has_value()) << "one keyframe, then changes only";
}
