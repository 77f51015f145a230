// maxFps: frames no more often than the cap; a change inside the interval
// waits with the platform and comes with the next frame.
#include "test/session/session_fixture.h"

namespace {

SessionOptions AtMost(int32_t fps) {
    SessionOptions options;
    options.maxFps = fps;
    return options;
}

// Calls NextFrame once a millisecond of the session's clock, a new picture
// queued whenever the last was taken, for `ms`; returns the clock's
// readings (ms) at each frame.
std::vector<double> FrameTimes(CaptureSession& session, FakeClock& clock, double ms, uint32_t& seed) {
    std::vector<double> times;
    const double until = clock.ElapsedMs() + ms;
    while (clock.ElapsedMs() < until) {
        if (tp::QueuedFrames() == 0) {
            ++seed;
            tp::QueueFrame(tp::PatternPixels(SessionTest::kWidth, SessionTest::kHeight, seed), seed);
        }
        if (session.NextFrame().has_value()) {
            times.push_back(clock.ElapsedMs());
        }
        clock.Advance(std::chrono::milliseconds(1));
    }
    return times;
}

}  // namespace

TEST_F(SessionTest, MaxFpsSpacesFramesByItsInterval) {
    struct Case {
        int32_t fps;
        double intervalMs;  // the least spacing of frames; 0: none
    };
    constexpr double kRunMs = 2000;
    for (const Case& c : {Case{10, 100}, Case{30, 1000.0 / 30}, Case{1, 1000}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << "maxFps " << c.fps);
        ASSERT_TRUE(session->Start(CaptureRequest{}, AtMost(c.fps)));
        uint32_t seed = 0;
        const std::vector<double> times = FrameTimes(*session, clock, kRunMs, seed);
        ASSERT_GE(times.size(), 2u);
        for (size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], c.intervalMs - 0.001) << "frame " << i;
        }
        if (c.fps > 0) {
            // Not held back further than one frame wait past the interval.
            EXPECT_GE(times.size(), static_cast<size_t>(kRunMs / (c.intervalMs + 1 + CaptureSession::kFrameWaitMs)));
        } else {
            EXPECT_EQ(times.size(), static_cast<size_t>(seed)) << "every picture, one frame each";
        }
        session->Stop();
        tp::Reset();
        SingleOutput(kWidth, kHeight);
    }
}

// Inside the interval the platform is not asked for a frame: what changes
// there meanwhile is what the next frame takes, in one.
TEST_F(SessionTest, MaxFpsLeavesTheChangesInsideTheIntervalWithThePlatform) {
    ASSERT_TRUE(session->Start(CaptureRequest{}, AtMost(10)));
    tp::QueueFrame(Pixels(1), 1);
    ASSERT_TRUE(session->NextFrame().has_value());
    tp::QueueFrame(Pixels(2), 2);
    const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(session->NextFrame().has_value()) << "call " << i << " inside the interval";
    }
    EXPECT_EQ(tp::Calls(tp::Op::AcquireNextFrame).size(), acquired);
    EXPECT_EQ(tp::QueuedFrames(), 1u);
    Advance(100);
    const std::optional<SessionFrame> next = session->NextFrame();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->timestamp, 2);
}

// A Stop ends a call that waits out the interval, at once.
TEST_F(SessionTest, StopEndsAWaitForTheFrameInterval) {
    ASSERT_TRUE(session->Start(CaptureRequest{}, AtMost(1)));
    tp::QueueFrame(Pixels(1), 1);
    ASSERT_TRUE(session->NextFrame().has_value());
    std::optional<SessionFrame> late;
    std::thread caller([&] { late = session->NextFrame(session->Generation(), clock.Now() + std::chrono::seconds(5)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session->Stop();
    caller.join();
    EXPECT_FALSE(late.has_value());
}
