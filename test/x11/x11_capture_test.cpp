// DXGICapturer over the X11 provider on Xvfb: set-up, pixels and waiting,
// with MIT-SHM and with the plain GetImage fall-back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "capture/dxgi_capturer.h"
#include "x11_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// One server set-up to run the tests on. The name ends up in the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct ServerCase {
    const char* name;
    int width;
    int height;
    bool shm;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it
// the parameter would be shown as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

const ServerCase kServers[] = {
    {"FullHdShm", 1920, 1080, true},
    {"FullHdNoShm", 1920, 1080, false},
    // Neither side a multiple of 128, the tile size downstream.
    {"OddSizeShm", 1366, 768, true},
    {"OddSizeNoShm", 1366, 768, false},
};

// Runs each test once per entry of kServers. SetUp turns the parameter into server options and
// leaves a server ready whose display the tests then paint on and capture.
class CaptureOnXvfb : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        XvfbServer::Options options;
        options.width = GetParam().width;
        options.height = GetParam().height;
        options.shm = GetParam().shm;
        server_ = SharedServer(options);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
        // without checking it.
        ASSERT_NE(server_, nullptr);
        server_->Export();
    }

    const std::string& display() const { return server_->display(); }

    DisplayEnvironment environment_;
    // A borrowed pointer: the fixture does not delete it.
    XvfbServer* server_ = nullptr;
};

TEST_P(CaptureOnXvfb, SetUpSelectsTheScreenByIndexAndByPosition) {
    const ServerCase& c = GetParam();
    struct SetUp {
        const char* what;
        // A plain function pointer, which only lambdas without captures convert to. The server
        // case is therefore handed in as an argument.
        bool (*run)(DXGICapturer&, const ServerCase&);
        bool succeeds;
    };
    // The screen covers x from 0 to width - 1. On a 1920 wide server 1919 is its last column and
    // 1920 is already outside.
    const SetUp setUps[] = {
        {"Initialize(0)", [](DXGICapturer& d, const ServerCase&) { return d.Initialize(0); }, true},
        {"Initialize(1)", [](DXGICapturer& d, const ServerCase&) { return d.Initialize(1); }, false},
        {"InitializeAtPosition at the top-left corner",
         [](DXGICapturer& d, const ServerCase&) { return d.InitializeAtPosition(0, 0); }, true},
        {"InitializeAtPosition at the bottom-right pixel",
         [](DXGICapturer& d, const ServerCase& s) { return d.InitializeAtPosition(s.width - 1, s.height - 1); },
         true},
        // Outside the screen the capturer falls back to output 0.
        {"InitializeAtPosition right of the screen",
         [](DXGICapturer& d, const ServerCase& s) { return d.InitializeAtPosition(s.width, 0); }, true},
        {"InitializeAtPosition above the screen",
         [](DXGICapturer& d, const ServerCase&) { return d.InitializeAtPosition(10, -1); }, true},
    };
    for (const SetUp& setUp : setUps) {
        SCOPED_TRACE(setUp.what);
        DXGICapturer capturer;
        // The set-up that must fail is checked here as well, then skipped below, as it leaves no
        // size or frame to look at.
        ASSERT_EQ(setUp.run(capturer, c), setUp.succeeds);
        if (!setUp.succeeds) continue;
        EXPECT_EQ(capturer.width, c.width);
        EXPECT_EQ(capturer.height, c.height);
        FrameData frame;
        // With a timeout of 0 the call cannot wait for drawing, so the first frame must come
        // without any damage.
        EXPECT_TRUE(capturer.CaptureFrame(frame, 0)) << "the first frame comes at once";
    }
}

TEST_P(CaptureOnXvfb, SetUpWritesTheAdapterAndOutputLinesOfTheScreen) {
    const ServerCase& c = GetParam();
    DXGICapturer capturer;
    ::testing::internal::CaptureStdout();
    // The result is kept and asserted only after the output has been collected; an assertion in
    // between would return with stdout still redirected.
    const bool ok = capturer.InitializeAtPosition(5, 5);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Compares the whole text, so an extra, missing or reordered line fails. The second corner is
    // one past the last pixel, for example (1366,768).
    EXPECT_EQ(out, "[DXGICapturer] Adapter 0: X display " + display() + " screen 0 (The X.Org Foundation)\n"
                   "[DXGICapturer] Adapter 0 Output 0: (0,0) - (" + std::to_string(c.width) + "," +
                   std::to_string(c.height) + ")\n"
                   "[DXGICapturer] Found matching output!\n"
                   "[DXGICapturer] Successfully initialized: " + size + "\n");
}

TEST_P(CaptureOnXvfb, FramesHoldThePaintedPixels) {
    // Painted before the capturer is set up, so the first frame must already show it, without a
    // wait.
    PaintPattern(display(), 0);
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));

    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    EXPECT_EQ(frame.width, GetParam().width);
    EXPECT_EQ(frame.height, GetParam().height);
    EXPECT_TRUE(ShowsPattern(frame, 0));

    // The same FrameData again: the new picture replaces all of the old.
    PaintPattern(display(), 77);
    // 2000 ms is only the longest wait; the call is expected to return once the damage is noticed.
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    EXPECT_TRUE(ShowsPattern(frame, 77));
}

TEST_P(CaptureOnXvfb, WaitsForDamageAndTimesOutWithoutIt) {
    PaintPattern(display(), 3);
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    // A copy, because the later calls all write into the same frame object.
    const FrameData first = frame;

    const auto before = Clock::now();
    EXPECT_FALSE(capturer.CaptureFrame(frame, 50)) << "nothing was drawn";
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5)) << "the timeout bounds the wait";
    // A call that times out must leave the caller's frame as it was, both pixels and timestamp.
    EXPECT_EQ(frame.pixels, first.pixels);
    EXPECT_EQ(frame.timestamp, first.timestamp);

    const XPainter::Rgb red{255, 0, 0};
    PaintRect(display(), 100, 200, 64, 32, red);
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    EXPECT_GT(frame.timestamp, first.timestamp);
    EXPECT_TRUE(ShowsColour(frame, 100, 200, 64, 32, red));
    // The red area spans x 100 to 163 and y 200 to 231, so this corner block lies outside it and
    // must still show the pattern painted first.
    EXPECT_TRUE(ShowsColour(frame, 0, 0, 32, 32, XPainter::PatternPixel(0, 0, 3))) << "the rest is unchanged";

    // That damage has been handed out with the frame; it does not come again.
    EXPECT_FALSE(capturer.CaptureFrame(frame, 50));

    // Drawing again where the last frame's damage was is new damage.
    const XPainter::Rgb blue{0, 0, 255};
    // The same rectangle as before, so damage tracking that was not reset after the last frame
    // would miss it.
    PaintRect(display(), 100, 200, 64, 32, blue);
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    EXPECT_TRUE(ShowsColour(frame, 100, 200, 64, 32, blue));

    // Damage in the last pixel of the screen counts as well.
    const ServerCase& c = GetParam();
    // Taken from the latest frame, not the first, so the comparison below proves that yet another
    // frame came.
    const int64_t previous = frame.timestamp;
    // On a 1920x1080 server this is the single pixel (1919,1079), which an off-by-one in the
    // bounds would drop.
    PaintRect(display(), c.width - 1, c.height - 1, 1, 1, red);
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    EXPECT_GT(frame.timestamp, previous);
    EXPECT_TRUE(ShowsColour(frame, c.width - 1, c.height - 1, 1, 1, red));
}

TEST_P(CaptureOnXvfb, TimestampIsTheMonotonicClockWhenTheDamageArrived) {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));
    FrameData frame;
    // Uses up the frame that comes without damage, so the next one can only be due to the
    // rectangle painted below.
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));

    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts in units of 100 ns: 2 s and 500 ns give 20000005. The division rounds down, so this
    // lower limit is never later than the real time.
    const int64_t beforePaint = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    PaintRect(display(), 0, 0, 8, 8, XPainter::Rgb{1, 2, 3});
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t afterCapture = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    // The clock was read before painting and after the capture returned, so the damage's arrival
    // must lie between the two readings.
    EXPECT_GE(frame.timestamp, beforePaint);
    EXPECT_LE(frame.timestamp, afterCapture);
}

// The case name becomes the suffix of the test name, as in
// Servers/CaptureOnXvfb.FramesHoldThePaintedPixels/FullHdShm.
INSTANTIATE_TEST_SUITE_P(Servers, CaptureOnXvfb, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

}  // namespace
