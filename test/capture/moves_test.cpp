// Moves: shifts of a damaged rectangle found against the previous picture
// and proven exact, and the platform's move rectangles, as a capturer told
// to report moves hands them over.

#include <algorithm>

#include "capture/move_detector.h"
#include "capture_fixture.h"
#include "picture.h"
#include "test/support/scrolled_page.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

PictureView View(const std::vector<uint8_t>& pixels) {
    return PictureView{pixels.data(), static_cast<size_t>(kWidth) * 4, kWidth, kHeight};
}

// `before` with `moves` applied.
std::vector<uint8_t> Moved(std::vector<uint8_t> before, const std::vector<MoveRect>& moves) {
    for (const MoveRect& move : moves) {
        EXPECT_TRUE(MoveFits(move, kWidth, kHeight));
        ApplyMove(move, kWidth, before.data());
    }
    return before;
}

// Every destination pixel of `moves`, applied to `before`, is `now`'s.
void ExpectExact(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now,
                 const std::vector<MoveRect>& moves) {
    const std::vector<uint8_t> moved = Moved(before, moves);
    for (const MoveRect& move : moves) {
        for (int32_t y = move.y; y < move.y + move.height; ++y) {
            const size_t at = (static_cast<size_t>(y) * kWidth + move.x) * 4;
            ASSERT_TRUE(std::equal(moved.begin() + at, moved.begin() + at + move.width * 4, now.begin() + at))
                << "row " << y << " of the move to " << move.x << "," << move.y;
        }
    }
}

bool Covers(const std::vector<MoveRect>& moves, int32_t x, int32_t y) {
    return std::any_of(moves.begin(), moves.end(), [&](const MoveRect& m) {
        return x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height;
    });
}

struct ShiftCase {
    const char* name;
    int32_t dx;
    int32_t dy;
    RECT damaged;
    std::vector<MoveRect> moves;
};

// The view scrolls by (dx, dy) inside `damaged`; outside it, the page stays.
std::vector<uint8_t> ScrolledInside(const RECT& damaged, int32_t dx, int32_t dy) {
    std::vector<uint8_t> now = PageView(kWidth, kHeight, 500, 500);
    const std::vector<uint8_t> scrolled = PageView(kWidth, kHeight, 500 + dx, 500 + dy);
    for (LONG y = damaged.top; y < damaged.bottom; ++y) {
        const size_t at = (static_cast<size_t>(y) * kWidth + damaged.left) * 4;
        std::copy_n(scrolled.begin() + at, (damaged.right - damaged.left) * 4, now.begin() + at);
    }
    return now;
}

const std::vector<ShiftCase> kShifts = {
    {"the whole view down the page by 40", 0, 40, {0, 0, kWidth, kHeight}, {{0, 40, 0, 0, kWidth, kHeight - 40}}},
    {"the whole view up the page by 40", 0, -40, {0, 0, kWidth, kHeight}, {{0, 0, 0, 40, kWidth, kHeight - 40}}},
    {"a pane down by 40", 0, 40, {64, 16, 288, 224}, {{64, 56, 64, 16, 224, 168}}},
    {"a pane up by 40", 0, -40, {64, 16, 288, 224}, {{64, 16, 64, 56, 224, 168}}},
    {"the whole view right by 40", 40, 0, {0, 0, kWidth, kHeight}, {{40, 0, 0, 0, kWidth - 40, kHeight}}},
    {"a pane left by 24", -24, 0, {32, 40, 300, 200}, {{32, 40, 56, 40, 244, 160}}},
};

}  // namespace

TEST(MoveDetectorTest, FindsVerticalAndHorizontalShiftsExactly) {
    MoveDetector detector;
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    for (const ShiftCase& c : kShifts) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> now = ScrolledInside(c.damaged, c.dx, c.dy);
        std::vector<MoveRect> moves;
        detector.Find(View(now), View(before), c.damaged, moves);
        EXPECT_EQ(moves, c.moves);
        ExpectExact(before, now, moves);
    }
}

// One pixel of the scrolled view differs: no move may carry the old pixel
// there, and what is moved is still exact.
TEST(MoveDetectorTest, ANearShiftWithOneChangedPixelIsNotTakenForAMoveThere) {
    MoveDetector detector;
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    const struct { int32_t dx, dy, x, y; } cases[] = {{0, 40, 100, 120}, {0, -40, 3, 200}, {40, 0, 150, 60},
                                                      {0, 40, 319, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " changed at " + std::to_string(c.x) +
                     "," + std::to_string(c.y));
        std::vector<uint8_t> now = ScrolledInside({0, 0, kWidth, kHeight}, c.dx, c.dy);
        now[(static_cast<size_t>(c.y) * kWidth + c.x) * 4 + 1] ^= 1;
        std::vector<MoveRect> moves;
        detector.Find(View(now), View(before), {0, 0, kWidth, kHeight}, moves);
        EXPECT_FALSE(Covers(moves, c.x, c.y));
        ExpectExact(before, now, moves);
    }
}

TEST(MoveDetectorTest, FindsNothingWhereThePictureIsNoShift) {
    MoveDetector detector;
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    const struct {
        const char* name;
        std::vector<uint8_t> now;
        RECT damaged;
    } cases[] = {
        {"another page", tp::PatternPixels(kWidth, kHeight, 9), {0, 0, kWidth, kHeight}},
        {"the same picture", before, {0, 0, kWidth, kHeight}},
        {"a scroll in a rectangle too low to move", ScrolledInside({0, 0, kWidth, 15}, 0, 4), {0, 0, kWidth, 15}},
        {"a rectangle past the picture", ScrolledInside({0, 0, kWidth, kHeight}, 0, 40), {0, 0, kWidth + 1, kHeight}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MoveRect> moves;
        detector.Find(View(c.now), View(before), c.damaged, moves);
        EXPECT_TRUE(moves.empty());
    }
}

namespace {

DXGI_OUTDUPL_MOVE_RECT PlatformMove(LONG fromX, LONG fromY, RECT to) {
    return DXGI_OUTDUPL_MOVE_RECT{POINT{fromX, fromY}, to};
}

DXGI_MODE_ROTATION Rotation(int degrees) {
    switch (degrees) {
        case 90: return DXGI_MODE_ROTATION_ROTATE90;
        case 180: return DXGI_MODE_ROTATION_ROTATE180;
        case 270: return DXGI_MODE_ROTATION_ROTATE270;
        default: return DXGI_MODE_ROTATION_IDENTITY;
    }
}

class CapturedMovesTest : public CaptureTest {
protected:
    void Ready(bool report, int rotation = 0) {
        const bool sideways = rotation == 90 || rotation == 270;
        const int a = tp::AddAdapter(L"Adapter");
        // The desktop rectangle is upright; the mode and images are not.
        tp::AddOutput(a, RECT{0, 0, sideways ? kHeight : kWidth, sideways ? kWidth : kHeight}, kWidth, kHeight);
        tp::SetRotation(a, 0, Rotation(rotation));
        ASSERT_TRUE(capturer->Initialize(0));
        capturer->ReportMoves(report);
        TakeLines();
        tp::QueueFrame(first, 1);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    }

    const std::vector<uint8_t> first = PageView(kWidth, kHeight, 500, 500);
    const std::vector<uint8_t> scrolled = PageView(kWidth, kHeight, 500, 540);
    FrameData kept;
};

}  // namespace

TEST_F(CapturedMovesTest, TheDirtyRectanglesOfAScrollGiveItsMove) {
    const struct {
        const char* name;
        std::vector<RECT> dirty;
    } cases[] = {
        {"one rectangle", {{0, 0, kWidth, kHeight}}},
        // A large paint arrives in bands, in any order.
        {"bands", {{0, 150, kWidth, kHeight}, {0, 0, kWidth, 100}, {0, 100, kWidth, 150}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Ready(true);
        tp::QueueFrame(scrolled, 2);
        tp::SetDirtyRects(c.dirty);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        EXPECT_EQ(kept.moves, (std::vector<MoveRect>{{0, 40, 0, 0, kWidth, kHeight - 40}}));
        EXPECT_EQ(kept.pixels, scrolled);
        // A frame of only new pixels has none.
        tp::QueueFrame(tp::PatternPixels(kWidth, kHeight, 4), 3);
        tp::SetDirtyRects(c.dirty);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        EXPECT_TRUE(kept.moves.empty());
    }
}

// The platform's rectangles are in the image's own orientation: moving
// the image and turning it gives what the upright moves make of the
// turned image.
TEST_F(CapturedMovesTest, ThePlatformsMoveRectanglesArriveUpright) {
    const struct {
        int rotation;
        DXGI_OUTDUPL_MOVE_RECT move;
    } cases[] = {
        {0, PlatformMove(0, 40, {0, 0, kWidth, kHeight - 40})},
        {90, PlatformMove(0, 40, {0, 0, 240, 200})},
        {180, PlatformMove(10, 0, {0, 0, 300, 100})},
        {270, PlatformMove(30, 20, {50, 60, 290, 230})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        Restart();
        Ready(true, c.rotation);
        const Picture image(kWidth, kHeight, first);
        Picture movedImage = image;
        const RECT& to = c.move.DestinationRect;
        ApplyMove(MoveRect{c.move.SourcePoint.x, c.move.SourcePoint.y, to.left, to.top, to.right - to.left,
                           to.bottom - to.top},
                  kWidth, movedImage.pixels.data());
        // The pixels are not checked against the rectangles: the platform's
        // word is taken, as DXGI's is.
        tp::QueueFrame(first, 2);
        tp::SetMoveRects({c.move});
        tp::SetDirtyRects({});
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        ASSERT_EQ(kept.moves.size(), 1u);
        Picture upright = Turned(image, c.rotation);
        ASSERT_TRUE(MoveFits(kept.moves[0], upright.width, upright.height));
        ApplyMove(kept.moves[0], upright.width, upright.pixels.data());
        EXPECT_EQ(upright.pixels, Turned(movedImage, c.rotation).pixels);
    }
}

TEST_F(CapturedMovesTest, NoMovesUnlessAskedOrWhenThePreviousPictureIsUnknown) {
    Ready(false);
    tp::QueueFrame(scrolled, 2);
    tp::SetDirtyRects({{0, 0, kWidth, kHeight}});
    ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    EXPECT_TRUE(kept.moves.empty()) << "not asked";

    capturer->ReportMoves(true);
    FrameData other;
    tp::QueueFrame(first, 3);
    tp::SetMoveRects({PlatformMove(0, 40, {0, 0, kWidth, kHeight - 40})});
    ASSERT_TRUE(capturer->CaptureFrame(other, 16));
    EXPECT_TRUE(other.moves.empty()) << "a FrameData that never held the previous frame";

    tp::QueueFrame(scrolled, 4);
    tp::SetMoveRects({PlatformMove(0, 200, {0, 0, kWidth, 41})});  // its source leaves the image
    ASSERT_TRUE(capturer->CaptureFrame(other, 16));
    EXPECT_TRUE(other.moves.empty()) << "a move from outside the image";
}
