// Outputs turned by 90, 180 and 270 degrees: frames come out upright, with
// the upright size, and changed rows are upright rows.

#include <algorithm>

#include "capture_fixture.h"
#include "picture.h"

namespace {

// Pixel k of the 3 x 2 image below has every byte equal to k.
//   0 1 2
//   3 4 5
Picture Numbered() {
    Picture image(3, 2);
    for (int32_t k = 0; k < 6; ++k) std::fill(image.At(k % 3, k / 3), image.At(k % 3, k / 3) + 4, k);
    return image;
}

struct TurnCase {
    int degrees;
    int32_t width, height;
    std::vector<uint8_t> upright;  // pixel numbers, rows top first
    std::vector<RowSpan> rowsOfPixel0;  // the upright row that image pixel 0 lands in
};

std::vector<uint8_t> Numbers(const FrameData& frame) {
    std::vector<uint8_t> numbers;
    for (size_t i = 0; i < frame.pixels.size(); i += 4) numbers.push_back(frame.pixels[i]);
    return numbers;
}

TEST_F(CaptureTest, TurnedOutputsGiveUprightFrames) {
    const std::vector<TurnCase> cases = {
        {0, 3, 2, {0, 1, 2, 3, 4, 5}, {{0, 1}}},
        {90, 2, 3, {3, 0, 4, 1, 5, 2}, {{0, 1}}},
        {180, 3, 2, {5, 4, 3, 2, 1, 0}, {{1, 2}}},
        {270, 2, 3, {2, 5, 1, 4, 0, 3}, {{2, 3}}},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.degrees);
        Restart();
        const int a = tp::AddAdapter(L"Adapter");
        // The desktop rectangle is upright; mode and images are not.
        tp::AddOutput(a, RECT{0, 0, c.width, c.height}, 3, 2);
        tp::SetRotation(a, 0, RotationOf(c.degrees));
        ASSERT_TRUE(capturer->Initialize(0));
        EXPECT_EQ(capturer->width, c.width);
        EXPECT_EQ(capturer->height, c.height);
        EXPECT_EQ(TakeLines(), std::vector<std::string>{Line("Successfully initialized: " + std::to_string(c.width) +
                                                             "x" + std::to_string(c.height))});
        EXPECT_EQ(capturer->Output().rotation, c.degrees);

        FrameData frame;
        tp::QueueFrame(Numbered().pixels, 1);
        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(Numbers(frame), c.upright);
        EXPECT_EQ(frame.updatedRows, (std::vector<RowSpan>{{0, c.height}}));

        // Pixel 0 alone changes: only its upright row is rewritten.
        Picture changed = Numbered();
        std::fill(changed.At(0, 0), changed.At(0, 0) + 4, 9);
        std::vector<uint8_t> expected = c.upright;
        std::replace(expected.begin(), expected.end(), uint8_t{0}, uint8_t{9});
        tp::QueueFrame(changed.pixels, 2);
        tp::SetDirtyRects({RECT{0, 0, 1, 1}});
        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.updatedRows, c.rowsOfPixel0);
        EXPECT_EQ(Numbers(frame), expected);
        DestroyAndExpectAllReleased();
    }
}

// Turned by a quarter, an empty rectangle's width would become rows: it
// must count for nothing, however far it reaches.
TEST_F(CaptureTest, AnEmptyRectangleOnATurnedOutputChangesNoRows) {
    const int a = tp::AddAdapter(L"Adapter");
    tp::AddOutput(a, RECT{0, 0, 2, 3}, 3, 2);
    tp::SetRotation(a, 0, DXGI_MODE_ROTATION_ROTATE90);
    ASSERT_TRUE(capturer->Initialize(0));
    FrameData frame;
    tp::QueueFrame(Numbered().pixels, 1);
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    tp::QueueFrame(Numbered().pixels, 2);
    tp::SetDirtyRects({RECT{0, 1, 500, 1}, RECT{1, 0, 2, 1}});
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    EXPECT_EQ(frame.updatedRows, (std::vector<RowSpan>{{1, 2}}));
    DestroyAndExpectAllReleased();
}

// Larger than the blocks the quarter turns copy in, with padded rows.
TEST_F(CaptureTest, TurnedCopiesArePixelExactWithPaddedRows) {
    constexpr UINT kW = 35, kH = 19, kPitch = kW * 4 + 12;
    for (int degrees : {0, 90, 180, 270}) {
        SCOPED_TRACE(degrees);
        Restart();
        const int a = tp::AddAdapter(L"Adapter");
        tp::AddOutput(a, RECT{0, 0, 1, 1}, kW, kH, 0, 0, kPitch);
        tp::SetRotation(a, 0, RotationOf(degrees));
        ASSERT_TRUE(capturer->Initialize(0));
        const Picture image(kW, kH, tp::PatternPixels(kW, kH, 4));
        tp::QueueFrame(image.pixels, 1);
        FrameData frame;
        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.pixels, Turned(image, degrees).pixels);
        DestroyAndExpectAllReleased();
    }
}

}  // namespace
