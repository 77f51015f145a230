// A large change copied in bands on other threads gives the frame, byte for
// byte, that the caller's own copy gives: every rotation, whole frames and
// dirty rectangles of many rows, a change too small to cut left alone.

#include <algorithm>
#include <thread>

#include "capture_fixture.h"
#include "picture.h"

namespace {

// Runs the bands last first, each on a thread of its own, as a pool may
// take them in any order.
struct ThreadedBands {
    std::vector<size_t>* counts;
    void operator()(size_t bands, const std::function<void(size_t)>& work) const {
        counts->push_back(bands);
        std::vector<std::thread> threads;
        for (size_t i = bands; i-- > 0;) threads.emplace_back([&work, i] { work(i); });
        for (std::thread& t : threads) t.join();
    }
};

struct BandCase {
    int degrees;
    std::vector<RECT> dirty;  // empty: the first, whole frame only
    bool cut;                 // whether the second frame's copy is cut into bands
};

// Both capturers see the same frames; the frames they give must agree.
void ExpectSameFrames(const BandCase& c, std::vector<size_t>& counts) {
    constexpr UINT kImageWidth = 260, kImageHeight = 700;
    FrameData plain, banded;
    for (int pass = 0; pass < 2; ++pass) {
        tp::Reset();
        const int a = tp::AddAdapter(L"Adapter");
        const bool turned = c.degrees == 90 || c.degrees == 270;
        const LONG w = turned ? kImageHeight : kImageWidth, h = turned ? kImageWidth : kImageHeight;
        tp::AddOutput(a, RECT{0, 0, w, h}, kImageWidth, kImageHeight);
        tp::SetRotation(a, 0, RotationOf(c.degrees));
        DXGICapturer capturer;
        if (pass == 1) capturer.CopyInBands(ThreadedBands{&counts});
        ASSERT_TRUE(capturer.Initialize(0));
        FrameData& frame = pass == 0 ? plain : banded;
        tp::QueueFrame(tp::PatternPixels(kImageWidth, kImageHeight, 1), 1);
        ASSERT_TRUE(capturer.CaptureFrame(frame, 16));
        tp::QueueFrame(tp::PatternPixels(kImageWidth, kImageHeight, 2), 2);
        if (!c.dirty.empty()) tp::SetDirtyRects(c.dirty);
        ASSERT_TRUE(capturer.CaptureFrame(frame, 16));
    }
    EXPECT_EQ(banded.updatedRows, plain.updatedRows);
    EXPECT_TRUE(banded.pixels == plain.pixels) << "the banded copy differs";
}

}  // namespace

TEST(BandCopy, GivesTheFrameOfTheCallersCopy) {
    const std::vector<BandCase> cases = {
        {0, {}, true},
        {90, {}, true},
        {180, {}, true},
        {270, {}, true},
        {0, {RECT{0, 10, 40, 400}, RECT{100, 500, 260, 700}}, true},
        {180, {RECT{5, 0, 260, 300}}, true},
        {90, {RECT{0, 0, 260, 700}}, true},
        {0, {RECT{0, 10, 40, 30}}, false},  // 20 rows: the caller copies them
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.dirty.size() << " dirty rectangles");
        CapturedLog log;
        std::vector<size_t> counts;
        ExpectSameFrames(c, counts);
        ASSERT_FALSE(counts.empty()) << "the first, whole frame is cut";
        EXPECT_EQ(counts.size(), c.cut ? 2u : 1u);
    }
}
