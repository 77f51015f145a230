// CaptureAhead: a wait begun before the call it serves is made. What it
// captures is kept, not encoded, and goes to the next call of any caller.
#include "test/session/session_fixture.h"

namespace {

// One platform frame wait as a time span. Added to the fake clock's time, it gives CaptureAhead a
// deadline exactly one full wait away, so the timeout passed to the platform can be compared with
// kFrameWaitMs itself.
constexpr auto kBound = std::chrono::milliseconds(CaptureSession::kFrameWaitMs);

// Reads back the timeout the session passed with each recorded AcquireNextFrame call. The tests
// look at the last one to tell a real wait from a mere look (0 ms).
std::vector<uint32_t> AcquireWaits() {
    std::vector<uint32_t> waits;
    for (const tp::Call& call : tp::Calls(tp::Op::AcquireNextFrame)) {
        waits.push_back(call.timeoutMs);
    }
    return waits;
}

}  // namespace

// Takes the same change twice from the same starting picture, once through NextFrame alone and
// once through CaptureAhead first, so the tiles of both ways can be compared.
TEST_F(SessionTest, AFrameCapturedAheadIsTheNextCallsAtOnce) {
    const std::vector<uint8_t> first = Pixels(1);
    const std::vector<uint8_t> second = Pixels(2);
    // The same change taken the usual way, for comparison.
    StartPastBurst(SessionOptions{}, first);
    tp::QueueFrame(second, 6);
    const std::optional<SessionFrame> usual = session->NextFrame();
    ASSERT_TRUE(usual.has_value());
    session->Stop();

    StartPastBurst(SessionOptions{}, first);
    tp::QueueFrame(second, 6);
    // True means a frame was captured and kept. The empty queue checked next shows it was taken
    // here and not by the later NextFrame.
    EXPECT_TRUE(session->CaptureAhead(session->Generation(), clock.Now() + kBound));
    EXPECT_EQ(tp::QueuedFrames(), 0u);
    // Counted after CaptureAhead, so the one call more found below belongs to NextFrame alone.
    const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
    const std::optional<SessionFrame> ahead = session->NextFrame();
    ASSERT_TRUE(ahead.has_value());
    EXPECT_EQ(TilePlaces(*ahead), TilePlaces(*usual));
    EXPECT_EQ(ahead->timestamp, 6);
    // Copied before the last NextFrame of the test, which may ask the platform again and would
    // change what back() gives.
    const std::vector<uint32_t> waits = AcquireWaits();
    ASSERT_EQ(waits.size(), acquired + 1);
    EXPECT_EQ(waits.back(), 0u) << "a newer frame is taken only if it is there already";
    EXPECT_FALSE(session->NextFrame().has_value()) << "given once";
}

// The kept rows go out whatever the frame after them brings: nothing new,
// only the pointer, or more rows.
TEST_F(SessionTest, KeptRowsAreSentWithWhateverComesAfterThem) {
    const std::vector<uint8_t> first = Pixels(1);
    const std::vector<uint8_t> second = Pixels(2);
    struct Case {
        const char* name;
        bool newer;
        int64_t newerTime;  // 0: a pointer-only frame
    };
    // In no case does a later frame bring pixels that differ from the kept ones: it is absent,
    // pointer-only, or `second` once more. A full set of tiles can therefore come only from the
    // rows kept by CaptureAhead.
    for (const Case& c : {Case{"nothing newer", false, 0}, Case{"a pointer-only frame", true, 0},
                          Case{"the same picture again", true, 7}}) {
        SCOPED_TRACE(c.name);
        StartPastBurst(SessionOptions{}, first);
        tp::QueueFrame(second, 6);
        ASSERT_TRUE(session->CaptureAhead(session->Generation(), clock.Now() + kBound));
        if (c.newer) {
            tp::QueueFrame(second, c.newerTime);
            tp::SetPointer(10, 10, true);
        }
        const std::optional<SessionFrame> frame = session->NextFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->tiles.size(), kTiles);
        // The session is stopped before the platform is reset beneath it, and the output is set up
        // again for the next case's Start.
        session->Stop();
        tp::Reset();
        SingleOutput(kWidth, kHeight);
    }
}

TEST_F(SessionTest, NothingCapturedAheadLeavesTheNextCallItsOwnWait) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    // With nothing queued the wait runs out and nothing is kept. Both this call and the NextFrame
    // after it pass the full wait: the fruitless one is not taken off the other's.
    EXPECT_FALSE(session->CaptureAhead(session->Generation(), clock.Now() + kBound));
    EXPECT_EQ(AcquireWaits().back(), CaptureSession::kFrameWaitMs);
    EXPECT_FALSE(session->NextFrame().has_value());
    EXPECT_EQ(AcquireWaits().back(), CaptureSession::kFrameWaitMs);
}

// What the next call must do itself: CaptureAhead leaves the platform alone.
TEST_F(SessionTest, CaptureAheadWaitsForNothingTheNextCallMustDo) {
    // `then` runs after the burst and before CaptureAhead; it is null where the options alone are
    // the reason to refuse. `staleGeneration` passes the generation read before `then`, as a
    // caller unaware of the restart would.
    struct Case {
        const char* name;
        SessionOptions options;
        std::function<void(CaptureSession&, FakeClock&)> then;
        bool staleGeneration;
    };
    SessionOptions capped;
    capped.maxFps = 30;
    SessionOptions refreshing;
    // The 50 ms after the fifth burst frame and the case's own 150 make 200 ms without a frame,
    // well past this.
    refreshing.refreshMs = 100;
    const std::vector<Case> cases = {
        {"stopped since", {}, [](CaptureSession& s, FakeClock&) { s.Stop(); }, false},
        {"restarted since", {}, [](CaptureSession& s, FakeClock&) { s.Start(CaptureRequest{}, SessionOptions{}); }, true},
        {"frames paced", capped, nullptr, false},
        {"a refresh due", refreshing, [](CaptureSession&, FakeClock& c) { c.Advance(std::chrono::milliseconds(150)); },
         false},
        {"a keyframe asked for", {}, [](CaptureSession& s, FakeClock&) { s.RequestKeyframe(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session->Start(CaptureRequest{}, c.options));
        // Five frames use up the burst, so that an unfinished burst cannot be why CaptureAhead
        // refuses. At 30 frames a second the interval is about 33 ms, which the 50 ms step clears.
        for (int i = 1; i <= 5; ++i) {
            tp::QueueFrame(Pixels(1), i);
            ASSERT_TRUE(session->NextFrame().has_value()) << "burst frame " << i;
            Advance(50);  // past a paced session's interval
        }
        const uint64_t generation = session->Generation();
        if (c.then) c.then(*session, clock);
        // Queued after `then`, so a frame is there for the taking: the unchanged call count and
        // the frame still in the queue show that the platform was not asked.
        tp::QueueFrame(Pixels(2), 6);
        const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
        EXPECT_FALSE(session->CaptureAhead(c.staleGeneration ? generation : session->Generation(), clock.Now() + kBound));
        EXPECT_EQ(tp::Calls(tp::Op::AcquireNextFrame).size(), acquired);
        EXPECT_EQ(tp::QueuedFrames(), 1u);
        session->Stop();
        tp::Reset();
        SingleOutput(kWidth, kHeight);
    }
}

// A lost capture found while capturing ahead recovers as it would for a
// call, and a new pipeline starts with nothing kept.
TEST_F(SessionTest, ALossWhileCapturingAheadRecoversWithNothingKept) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    {
        // The failure is set for the very next acquire, counted from those already made. The scope
        // gives the lock back before CaptureAhead needs the platform.
        auto platform = session->PlatformLock();
        tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST,
                   static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
    }
    EXPECT_FALSE(session->CaptureAhead(session->Generation(), clock.Now() + kBound));
    EXPECT_EQ(session->State().phase, SessionState::Phase::kRecovering);
    // Recovery waits on the fake clock, which moves only when told, so each look pushes it 50 ms
    // further.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(std::chrono::milliseconds(50));
        return session->State().phase == SessionState::Phase::kCapturing;
    }));
    tp::QueueFrame(Pixels(2), 9);
    const std::optional<SessionFrame> frame = session->NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->timestamp, 9);
    EXPECT_EQ(frame->tiles.size(), kTiles) << "the new capture's first burst frame";
}
