#include <future>

#include "session/display_directory.h"
#include "test/session/session_fixture.h"

namespace {

using Phase = SessionState::Phase;
constexpr auto kBound = std::chrono::seconds(5);

// A capture that blocks inside the platform until the test lets it go,
// released on every way out of the test.
class HeldCapture {
public:
    explicit HeldCapture(CaptureSession& session) {
        tp::HoldAcquire();
        pending = std::async(std::launch::async, [&session] { return session.NextFrame(); });
        held = tp::WaitForHeldAcquire(5000);
    }
    ~HeldCapture() {
        tp::ReleaseAcquire();
        if (pending.valid()) pending.wait();
    }
    std::optional<SessionFrame> Release() {
        tp::ReleaseAcquire();
        return pending.get();
    }

    bool held = false;
    std::future<std::optional<SessionFrame>> pending;
};

}  // namespace

// Each status call answers while a frame waits inside the platform.
TEST_F(SessionTest, StatusCallsAnswerWhileACaptureIsInFlight) {
    DisplayDirectory displays(platformMutex);
    ASSERT_EQ(displays.List().size(), 1u) << "listed once before, as an application starts";
    StartPastBurst(SessionOptions{}, Pixels(1));

    struct Call {
        const char* name;
        std::function<bool()> run;
    };
    const Call calls[] = {
        {"State", [&] { return session->State().phase == Phase::kCapturing; }},
        {"TakePointer", [&] { return session->TakePointer().has_value(); }},
        {"DisplayDirectory::List", [&] { return displays.List().size() == 1; }},
    };
    HeldCapture capture(*session);
    ASSERT_TRUE(capture.held);
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        std::future<bool> answer = std::async(std::launch::async, call.run);
        ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << "waited for the capture";
        EXPECT_TRUE(answer.get());
    }
    EXPECT_FALSE(capture.Release().has_value()) << "nothing was queued";
}

// A change of the layout is seen by the next listing.
TEST_F(SessionTest, TheDisplayListFollowsTheLayout) {
    DisplayDirectory displays(platformMutex);
    ASSERT_EQ(displays.List().size(), 1u);
    const size_t enumerated = tp::Calls(tp::Op::EnumAdapters1).size();
    EXPECT_EQ(displays.List().size(), 1u);
    EXPECT_EQ(tp::Calls(tp::Op::EnumAdapters1).size(), enumerated) << "kept while the platform says it is current";
    tp::AddOutput(0, RECT{300, 0, 400, 100}, 100, 100);
    EXPECT_EQ(displays.List().size(), 2u);
}

// Stop waits for the frame in flight, and that frame's answer is nothing a
// caller of the stopped session takes: the session is over for it.
TEST_F(SessionTest, StopDuringABlockedCaptureReturnsOnceTheCaptureDoes) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    tp::QueueFrame(Pixels(2), 6);
    const uint64_t asked = session->Generation();
    HeldCapture capture(*session);
    ASSERT_TRUE(capture.held);
    std::future<void> stopped = std::async(std::launch::async, [&] { session->Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "Stop cannot end a platform call";
    EXPECT_EQ(session->State().phase, Phase::kStopped) << "the state says so at once";
    capture.Release();
    ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
    EXPECT_NE(session->Generation(), asked);
    EXPECT_FALSE(session->NextFrame(asked).has_value());
    auto platform = session->PlatformLock();
    EXPECT_TRUE(tp::AllReleased());
}
