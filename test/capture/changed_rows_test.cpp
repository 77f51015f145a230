// CaptureFrame into a kept FrameData: only the rows that the frame's move
// and dirty rectangles name are copied; anything uncertain copies all.

#include <algorithm>
#include <functional>
#include <random>

#include "capture_fixture.h"
#include "picture.h"

namespace {

using Rows = std::vector<RowSpan>;

// A move gives just the top left corner of its source. The size comes from the destination
// rectangle, whose rows are the ones that change.
DXGI_OUTDUPL_MOVE_RECT Move(LONG fromX, LONG fromY, RECT to) { return DXGI_OUTDUPL_MOVE_RECT{POINT{fromX, fromY}, to}; }

size_t Count(tp::Op op) { return tp::Calls(op).size(); }

class ChangedRowsTest : public CaptureTest {
protected:
    static constexpr UINT kWidth = 8;
    static constexpr UINT kHeight = 6;

    // A ready capturer that has delivered the first picture into `kept`.
    void ReadyWithFirstFrame() {
        // Filling an empty FrameData copies all rows and makes `kept` the one this capturer
        // delivered last. Later frames can be copied in part only because of that, so `kept` must
        // be empty on entry.
        SingleOutput(kWidth, kHeight);
        ASSERT_TRUE(capturer->Initialize(0));
        TakeLines();
        tp::QueueFrame(first, 1);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        ASSERT_EQ(kept.pixels, first);
        ASSERT_EQ(kept.updatedRows, (Rows{{0, kHeight}}));
    }

    // Rows [top, bottom) of `picture`, the rest of `base`.
    static std::vector<uint8_t> Mix(const std::vector<uint8_t>& base, const std::vector<uint8_t>& picture,
                                    const Rows& rows) {
        // Builds the expected picture without the capturer. A row is 8 * 4 = 32 bytes, so the span
        // {1, 3} replaces bytes 32 to 95 and leaves the rest of `base`.
        std::vector<uint8_t> mixed = base;
        for (const RowSpan& r : rows) {
            std::copy(picture.begin() + r.top * kWidth * 4, picture.begin() + r.bottom * kWidth * 4,
                      mixed.begin() + r.top * kWidth * 4);
        }
        return mixed;
    }

    const std::vector<uint8_t> first = tp::PatternPixels(kWidth, kHeight, 1);
    const std::vector<uint8_t> second = tp::PatternPixels(kWidth, kHeight, 2);
    FrameData kept;
};

// Rectangles for one frame and the row spans they should give: sorted, merged and with the bottom
// exclusive.
struct RectCase {
    const char* name;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    Rows rows;
};

// The second picture differs from the first in every row, but the frame
// names only some: exactly those are copied, the others keep the first.
TEST_F(ChangedRowsTest, CopiesOnlyTheRowsThatMovesAndDirtyRectanglesName) {
    // Columns play no part in the spans. Rows 3 to 4 and 1 to 3 meet at 3 and become {1, 4}; rows
    // 4 to 6 and 3 to 5 become {3, 6}, while {0, 1} stays apart because rows 1 and 2 are
    // unchanged. A move's source row is not listed, and a rectangle without area adds nothing.
    const std::vector<RectCase> cases = {
        {"one dirty rectangle", {}, {RECT{2, 1, 5, 3}}, {{1, 3}}},
        {"the last row", {}, {RECT{0, 5, 8, 6}}, {{5, 6}}},
        {"touching rectangles merge", {}, {RECT{0, 3, 1, 4}, RECT{6, 1, 8, 3}}, {{1, 4}}},
        {"overlapping, out of order", {}, {RECT{0, 4, 2, 6}, RECT{1, 0, 2, 1}, RECT{3, 3, 4, 5}}, {{0, 1}, {3, 6}}},
        {"a move counts where it lands", {Move(0, 0, RECT{0, 4, 8, 5})}, {}, {{4, 5}}},
        {"moves and dirty rectangles together", {Move(0, 3, RECT{0, 0, 4, 2})}, {RECT{0, 5, 1, 6}},
         {{0, 2}, {5, 6}}},
        {"an empty rectangle beside a real one", {}, {RECT{3, 3, 3, 3}, RECT{0, 2, 1, 3}}, {{2, 3}}},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Restart renews the capturer and the platform but not this member, which would otherwise
        // carry the last case's pixels over.
        kept = FrameData{};
        ReadyWithFirstFrame();
        const uint8_t* storage = kept.pixels.data();
        tp::QueueFrame(second, 2);
        if (!c.moves.empty()) tp::SetMoveRects(c.moves);
        // Called even with an empty list, for the case that has a move and no dirty rectangle.
        tp::SetDirtyRects(c.dirty);

        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        EXPECT_EQ(kept.updatedRows, c.rows);
        // The queued image differs from the old one in all rows, so a row copied needlessly fails
        // here just as a missed one does.
        EXPECT_EQ(kept.pixels, Mix(first, second, c.rows));
        EXPECT_EQ(kept.pixels.data(), storage);  // no reallocation
        EXPECT_EQ(kept.timestamp, 2);
        // Both lists were asked for with buffers of the announced size.
        ASSERT_EQ(Count(tp::Op::GetFrameMoveRects), 1u);
        // One announced size covers both lists. A move rectangle takes 24 bytes and a dirty one
        // 16, so the case with one of each announces 40, and each call must offer at least that
        // much room.
        const UINT total = static_cast<UINT>(c.moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT) +
                                             c.dirty.size() * sizeof(RECT));
        EXPECT_GE(tp::Calls(tp::Op::GetFrameMoveRects)[0].bufferSize, total);
        EXPECT_GE(tp::Calls(tp::Op::GetFrameDirtyRects)[0].bufferSize, total);
        DestroyAndExpectAllReleased();
    }
}

// A reason to distrust the rectangles or the target. The script changes either the platform or the
// FrameData passed in.
struct UncertainCase {
    const char* name;
    std::function<void(FrameData&)> script;  // after the second frame is queued
};

// Every case names row 1 only (if it names anything); all of them must
// still give the whole second picture.
TEST_F(ChangedRowsTest, AnythingUncertainCopiesTheWholeFrame) {
    const RECT row1{0, 1, kWidth, 2};
    auto dirtyRow1 = [row1] { tp::SetDirtyRects({row1}); };
    // The cases fall into three groups: metadata that is missing, fails or has an implausible
    // size; rectangles that are reversed or leave the 8 x 6 picture, some next to a valid one; and
    // a target that does not hold the previous frame. The rectangles at the ends of the range
    // would overflow a width or height computed in 32 bits.
    const std::vector<UncertainCase> cases = {
        {"no metadata while the desktop was presented", [](FrameData&) {}},
        {"metadata that names nothing", [](FrameData&) { tp::SetDirtyRects({}); }},
        {"move rectangles fail", [=](FrameData&) { dirtyRow1(); tp::FailAt(tp::Op::GetFrameMoveRects, E_FAIL); }},
        {"dirty rectangles fail", [=](FrameData&) { dirtyRow1(); tp::FailAt(tp::Op::GetFrameDirtyRects, E_FAIL); }},
        {"dirty rectangles do not fit",
         [=](FrameData&) { dirtyRow1(); tp::FailAt(tp::Op::GetFrameDirtyRects, DXGI_ERROR_MORE_DATA); }},
        {"a dirty rectangle past the right edge", [](FrameData&) { tp::SetDirtyRects({RECT{0, 1, kWidth + 1, 2}}); }},
        {"a dirty rectangle above the top", [](FrameData&) { tp::SetDirtyRects({RECT{0, -1, 2, 2}}); }},
        {"a reversed dirty rectangle", [](FrameData&) { tp::SetDirtyRects({RECT{4, 2, 2, 1}}); }},
        {"a move landing below the bottom",
         [](FrameData&) { tp::SetMoveRects({Move(0, 0, RECT{0, 5, 8, kHeight + 1})}); }},
        {"an empty dirty rectangle, reversed the other way",
         [=](FrameData&) { tp::SetDirtyRects({row1, RECT{3, 3, 3, 1}}); }},
        {"a dirty rectangle at the ends of the range",
         [=](FrameData&) { tp::SetDirtyRects({row1, RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}); }},
        {"a dirty rectangle whose far edge is past the end of the range",
         [=](FrameData&) { tp::SetDirtyRects({row1, RECT{INT32_MAX, 1, INT32_MIN, 2}}); }},
        {"more metadata announced than is sensible",
         [=](FrameData&) { dirtyRow1(); tp::AnnounceMetadataSize(FrameMetadata::kMaxBytes + 1); }},
        {"4 GB of metadata announced", [=](FrameData&) { dirtyRow1(); tp::AnnounceMetadataSize(UINT32_MAX); }},
        {"less metadata announced than the rectangles take",
         [=](FrameData&) { tp::SetDirtyRects({row1, row1}); tp::AnnounceMetadataSize(sizeof(RECT)); }},
        {"another FrameData", [=](FrameData& target) { dirtyRow1(); target = FrameData{}; }},
        {"a copy of the kept FrameData", [=](FrameData& target) {
             dirtyRow1();
             FrameData copy = target;
             // The copy has the right size but the wrong content. If the capturer took it for the
             // FrameData it filled, five rows would stay zero.
             std::fill(copy.pixels.begin(), copy.pixels.end(), 0);
             target = std::move(copy);
         }},
        {"pixels of another size", [=](FrameData& target) { dirtyRow1(); target.pixels.resize(4); }},
        {"a frame after one that failed", [=](FrameData&) {
             // The first frame used Map call 1, so this fails the second frame. The rectangles of
             // the third only describe changes since the second, which never reached `kept`, so
             // they are not enough to bring it up to date.
             tp::FailAt(tp::Op::Map, E_FAIL, 2, true);
             tp::QueueFrame(second, 3);
             dirtyRow1();
         }},
    };
    for (const UncertainCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        kept = FrameData{};
        ReadyWithFirstFrame();
        tp::QueueFrame(second, 2);
        c.script(kept);

        bool delivered = capturer->CaptureFrame(kept, 16);
        if (!delivered) {
            // The failing frame of the last case.
            EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kTemporary);
            delivered = capturer->CaptureFrame(kept, 16);
        }
        ASSERT_TRUE(delivered);
        EXPECT_EQ(kept.updatedRows, (Rows{{0, kHeight}}));
        // Copying row 1 alone would leave the other five rows showing the first picture.
        EXPECT_EQ(kept.pixels, second);
        DestroyAndExpectAllReleased();
    }
}

TEST_F(ChangedRowsTest, AFrameWithoutADesktopUpdateCopiesNothing) {
    ReadyWithFirstFrame();
    const size_t maps = Count(tp::Op::Map);
    const size_t copies = Count(tp::Op::CopyResource);

    // A present time of 0 is how DXGI says that the desktop image has not changed, only the
    // pointer perhaps. The queued pixels differ all the same, so that a copy made by mistake would
    // be seen.
    tp::QueueFrame(second, 0);
    tp::SetPointer(3, 4, true);
    ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    EXPECT_TRUE(capturer->LastCapture().IsOk());
    EXPECT_EQ(kept.updatedRows, Rows{});
    EXPECT_EQ(kept.pixels, first);
    EXPECT_EQ(kept.timestamp, 0);
    // Unchanged counts show that the work itself was skipped, not merely that its result was
    // dropped.
    EXPECT_EQ(Count(tp::Op::Map), maps);
    EXPECT_EQ(Count(tp::Op::CopyResource), copies);
    // The pointer's new position must still come through, since it is the news that this frame
    // carries.
    EXPECT_EQ(capturer->Pointer().x, 3);
    EXPECT_EQ(capturer->Pointer().y, 4);
    EXPECT_FALSE(tp::FrameHeld());

    // Into a FrameData that has nothing yet, the same frame is copied whole.
    tp::QueueFrame(second, 0);
    FrameData fresh;
    ASSERT_TRUE(capturer->CaptureFrame(fresh, 16));
    EXPECT_EQ(fresh.updatedRows, (Rows{{0, kHeight}}));
    EXPECT_EQ(fresh.pixels, second);
    DestroyAndExpectAllReleased();
}

// Random small changes, moves among them, on every rotation: the kept
// FrameData always equals what a whole-frame copy of the picture gives.
TEST_F(CaptureTest, ALongRunOfSmallChangesMatchesWholeFrameCopies) {
    constexpr int32_t kW = 37, kH = 21;  // not multiples of the copy's blocks
    for (int degrees : {0, 90, 180, 270}) {
        SCOPED_TRACE(degrees);
        Restart();
        const int a = tp::AddAdapter(L"Adapter");
        tp::AddOutput(a, RECT{0, 0, kW, kH}, kW, kH);
        tp::SetRotation(a, 0, RotationOf(degrees));
        ASSERT_TRUE(capturer->Initialize(0));

        // The seed is fixed for each rotation and the generator's sequence is set by the C++
        // standard, so a failing step comes back on the next run.
        std::mt19937 random(1234 + degrees);
        // Gives 0 to n - 1; n must be above zero.
        auto below = [&random](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        Picture image(kW, kH, tp::PatternPixels(kW, kH, 3));
        FrameData kept;
        // `kept` lives through all 300 steps, so a row missed in one step stays wrong and cannot
        // be hidden by a fresh copy.
        for (int step = 0; step < 300; ++step) {
            std::vector<RECT> dirty;
            std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
            // About one step in four moves a block, but not step 0, which has no earlier picture
            // to move from.
            if (step > 0 && below(4) == 0) {
                // Move a block: the image has it at its destination already.
                const int32_t w = 1 + below(8), h = 1 + below(6);
                // The + 1 lets the block touch the far edge: with w = 8 there are 30 positions, 0
                // to 29, and 29 + 8 is the full width of 37.
                const int32_t sx = below(kW - w + 1), sy = below(kH - h + 1);
                const int32_t dx = below(kW - w + 1), dy = below(kH - h + 1);
                // Source and destination may overlap. Reading from a copy keeps pixels already
                // written from being moved a second time.
                const Picture before = image;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        std::copy(before.At(sx + x, sy + y), before.At(sx + x, sy + y) + 4, image.At(dx + x, dy + y));
                    }
                }
                moves.push_back(Move(sx, sy, RECT{dx, dy, dx + w, dy + h}));
            }
            // Up to two changes are painted over the move, in the order DXGI prescribes: moves
            // first, then dirty rectangles.
            for (int n = below(3); n > 0; --n) {
                const int32_t w = 1 + below(5), h = 1 + below(4);
                const int32_t x0 = below(kW - w + 1), y0 = below(kH - h + 1);
                for (int32_t y = y0; y < y0 + h; ++y) {
                    for (int32_t x = x0; x < x0 + w; ++x) image.At(x, y)[below(4)] = static_cast<uint8_t>(random());
                }
                dirty.push_back(RECT{x0, y0, x0 + w, y0 + h});
            }
            // Starts at 1, because a time of 0 would mean that the desktop was not updated.
            tp::QueueFrame(image.pixels, step + 1);
            if (!moves.empty()) tp::SetMoveRects(moves);
            // A step with neither moves nor changes sets no metadata at all, so the run also mixes
            // in frames that are copied whole.
            if (!moves.empty() || !dirty.empty()) tp::SetDirtyRects(dirty);

            ASSERT_TRUE(capturer->CaptureFrame(kept, 16)) << "step " << step;
            // The model is turned as a whole and compared in full, so an error in mapping changed
            // rows to a turned picture shows at the step that caused it.
            ASSERT_EQ(kept.pixels, Turned(image, degrees).pixels) << "step " << step;
        }
        DestroyAndExpectAllReleased();
    }
}

}  // namespace
