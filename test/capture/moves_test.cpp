// Moves: shifts of a damaged rectangle found against the previous picture
// and proven exact, and the platform's move rectangles, as a capturer told
// to report moves hands them over.

#include <algorithm>

#include "capture/move_detector.h"
#include "capture_fixture.h"
#include "picture.h"
#include "test/support/scrolled_page.h"

void PrintTo(const MoveRect& m, std::ostream* os) {
    *os << m.width << "x" << m.height << " from " << m.fromX << "," << m.fromY << " to " << m.x << "," << m.y;
}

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

namespace {

std::vector<MoveRect> FindOnly(MoveDetector& detector, const std::vector<uint8_t>& before,
                               const std::vector<uint8_t>& now, const RECT& damaged) {
    std::vector<MoveRect> moves;
    detector.Find(View(now), View(before), damaged, moves);
    return moves;
}

// FindWhileCopying on a copy of `before`: the moves, and `before` checked
// to be `now` inside `damaged` when the detector says it copied, as it was
// when not, and as it was outside `damaged` either way.
std::vector<MoveRect> FindWhileCopying(MoveDetector& detector, const std::vector<uint8_t>& before,
                                       const std::vector<uint8_t>& now, const RECT& damaged) {
    std::vector<uint8_t> target = before;
    std::vector<MoveRect> moves;
    const bool copied = detector.FindWhileCopying(
        View(now), WritablePicture{target.data(), static_cast<size_t>(kWidth) * 4, kWidth, kHeight}, damaged, moves);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= damaged.left && x < damaged.right && y >= damaged.top && y < damaged.bottom;
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            const std::vector<uint8_t>& expected = inside && copied ? now : before;
            if (!std::equal(target.begin() + at, target.begin() + at + 4, expected.begin() + at)) {
                ADD_FAILURE() << "pixel " << x << "," << y << (copied ? " after a copy" : " left alone");
                return moves;
            }
        }
    }
    return moves;
}

// The detector's two ways in: comparing only, and proving in the pass that
// copies the new rectangle in (a vertical shift; a horizontal one is left
// to the caller to copy).
const struct {
    const char* name;
    std::vector<MoveRect> (*find)(MoveDetector&, const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                                  const RECT&);
} kWays[] = {{"Find", FindOnly}, {"FindWhileCopying", FindWhileCopying}};

}  // namespace

TEST(MoveDetectorTest, FindsVerticalAndHorizontalShiftsExactly) {
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    for (const auto& way : kWays) {
        MoveDetector detector;
        for (const ShiftCase& c : kShifts) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            const std::vector<uint8_t> now = ScrolledInside(c.damaged, c.dx, c.dy);
            const std::vector<MoveRect> moves = way.find(detector, before, now, c.damaged);
            EXPECT_EQ(moves, c.moves);
            ExpectExact(before, now, moves);
        }
    }
}

namespace {

// A page of text lines with two blank lines (one colour) after each one.
std::vector<uint8_t> SparsePage(int32_t scrollY) {
    std::vector<uint8_t> pixels = PageView(kWidth, kHeight, 500, 500 + scrollY);
    for (int32_t y = 0; y < kHeight; ++y) {
        if ((y + scrollY) / 18 % 3 != 0) {
            std::fill_n(pixels.begin() + static_cast<size_t>(y) * kWidth * 4, kWidth * 4, uint8_t{250});
        }
    }
    return pixels;
}

}  // namespace

// A scroll goes on by the distance proven last, which is tried first; one
// by another distance is still found, as is one of a page whose blank
// lines hold at any distance.
TEST(MoveDetectorTest, FindsEachScrollOfASeriesWhateverTheDistanceBefore) {
    const RECT all{0, 0, kWidth, kHeight};
    const struct {
        const char* name;
        std::vector<uint8_t> (*view)(int32_t scrollY);
    } pages[] = {
        {"a page of text", [](int32_t scrollY) { return PageView(kWidth, kHeight, 500, 500 + scrollY); }},
        {"a page with blank lines", SparsePage},
    };
    for (const auto& page : pages) {
        MoveDetector detector;
        int32_t scrolled = 0;
        for (const int32_t step : {40, 40, 24, -36, -36, 40}) {
            SCOPED_TRACE(std::string(page.name) + ", from " + std::to_string(scrolled) + " by " + std::to_string(step));
            const std::vector<uint8_t> before = page.view(scrolled);
            const std::vector<uint8_t> now = page.view(scrolled += step);
            const MoveRect expected = step > 0 ? MoveRect{0, step, 0, 0, kWidth, kHeight - step}
                                               : MoveRect{0, 0, 0, -step, kWidth, kHeight + step};
            EXPECT_EQ(FindWhileCopying(detector, before, now, all), std::vector<MoveRect>{expected});
        }
    }
}

// One pixel of the scrolled view differs: no move may carry the old pixel
// there, and what is moved is still exact.
TEST(MoveDetectorTest, ANearShiftWithOneChangedPixelIsNotTakenForAMoveThere) {
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    const struct { int32_t dx, dy, x, y; } cases[] = {{0, 40, 100, 120}, {0, -40, 3, 200}, {40, 0, 150, 60},
                                                      {0, 40, 319, 0}};
    for (const auto& way : kWays) {
        MoveDetector detector;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + std::to_string(c.dx) + "," + std::to_string(c.dy) +
                         " changed at " + std::to_string(c.x) + "," + std::to_string(c.y));
            std::vector<uint8_t> now = ScrolledInside({0, 0, kWidth, kHeight}, c.dx, c.dy);
            now[(static_cast<size_t>(c.y) * kWidth + c.x) * 4 + 1] ^= 1;
            const std::vector<MoveRect> moves = way.find(detector, before, now, {0, 0, kWidth, kHeight});
            EXPECT_FALSE(Covers(moves, c.x, c.y));
            ExpectExact(before, now, moves);
        }
    }
}

// The signatures the last pass kept describe what it wrote; a picture
// written since by anything else is signed anew.
TEST(MoveDetectorTest, AScrollOfAPictureTheDetectorDidNotWriteIsFound) {
    const RECT all{0, 0, kWidth, kHeight};
    MoveDetector detector;
    const std::vector<uint8_t> first = PageView(kWidth, kHeight, 500, 500);
    const std::vector<MoveRect> firstMoves =
        FindWhileCopying(detector, first, PageView(kWidth, kHeight, 500, 540), all);
    EXPECT_EQ(firstMoves, (std::vector<MoveRect>{{0, 40, 0, 0, kWidth, kHeight - 40}}));
    const std::vector<uint8_t> other = SparsePage(300);
    EXPECT_EQ(FindWhileCopying(detector, other, SparsePage(324), all),
              (std::vector<MoveRect>{{0, 24, 0, 0, kWidth, kHeight - 24}}));
}

// Every row of the scrolled view differs from the row it came from in one
// pixel of one column: where the signatures sample that column the search
// finds nothing, elsewhere it finds the shift, which no row then holds.
TEST(MoveDetectorTest, AShiftThatEveryRowMissesByOnePixelIsNoMove) {
    const std::vector<uint8_t> before = PageView(kWidth, kHeight, 500, 500);
    for (const int32_t column : {0, 1, 37, 100, 161, 250, 318, 319}) {
        SCOPED_TRACE("column " + std::to_string(column));
        std::vector<uint8_t> now = ScrolledInside({0, 0, kWidth, kHeight}, 0, 40);
        for (int32_t y = 0; y < kHeight; ++y) {
            now[(static_cast<size_t>(y) * kWidth + column) * 4 + 2] ^= 0x80;
        }
        for (const auto& way : kWays) {
            MoveDetector detector;
            EXPECT_TRUE(way.find(detector, before, now, {0, 0, kWidth, kHeight}).empty()) << way.name;
        }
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

// The search copies the rectangle it proves a shift in; the capturer
// copies the others, beside it in the same rows, above or below it.
TEST_F(CapturedMovesTest, APictureWithAScrolledPaneAndOtherChangesArrivesWhole) {
    Ready(true);
    const RECT pane{0, 40, 200, 220};
    std::vector<uint8_t> now = first;
    const std::vector<uint8_t> paneScrolled = PageView(kWidth, kHeight, 500, 540);
    const std::vector<uint8_t> painted = tp::PatternPixels(kWidth, kHeight, 5);
    const std::vector<RECT> others = {{200, 60, kWidth, 100}, {10, 0, 300, 30}, {0, 225, 100, kHeight}};
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            const auto inside = [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
            if (inside(pane)) {
                std::copy_n(paneScrolled.begin() + at, 4, now.begin() + at);
            } else if (std::any_of(others.begin(), others.end(), inside)) {
                std::copy_n(painted.begin() + at, 4, now.begin() + at);
            }
        }
    }
    std::vector<RECT> dirty = others;
    dirty.push_back(pane);
    tp::QueueFrame(now, 2);
    tp::SetDirtyRects(dirty);
    ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    EXPECT_EQ(kept.moves, (std::vector<MoveRect>{{0, 80, 0, 40, 200, 140}}));
    EXPECT_TRUE(kept.pixels == now);
    EXPECT_EQ(kept.updatedRows, (std::vector<RowSpan>{{0, 30}, {40, 220}, {225, kHeight}}));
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
