#include <algorithm>
#include <chrono>

#include "test/session/session_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Phase = SessionState::Phase;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// The display goes away mid-stream, set-up fails three times, then the
// display is back at another size.
TEST_F(SessionTest, RecoversFromALossThroughFailedSetUpsAtANewSize) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    EXPECT_EQ(session->State().phase, Phase::kCapturing);
    TakeLines();

    tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST, static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
    Clock::time_point call = Clock::now();
    EXPECT_FALSE(session->NextFrame().has_value());
    EXPECT_GE(MsSince(call), CaptureSession::kFrameWaitMs - 1) << "a loss is answered after the usual wait";
    EXPECT_EQ(TakeLines(), std::vector<std::string>{"[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering"});
    EXPECT_TRUE(tp::AllReleased()) << "the lost pipeline let go of everything";
    SessionState lost = session->State();
    EXPECT_EQ(lost.phase, Phase::kRecovering);
    EXPECT_EQ(lost.lastError, "DXGI_ERROR_ACCESS_LOST (0x887A0026)");
    EXPECT_GT(lost.lostAtMs, 0);

    // The display is back at 520 x 140, but the first three set-ups fail.
    tp::Reset();
    SingleOutput(520, 140);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, attempt, true);
    }
    tp::QueueFrame(Pixels(2, 520, 140), 77);

    std::optional<SessionFrame> frame;
    int nulls = 0;
    const Clock::time_point recovering = Clock::now();
    while (!frame && MsSince(recovering) < 5000) {
        call = Clock::now();
        frame = session->NextFrame();
        if (!frame) {
            ++nulls;
            EXPECT_GE(MsSince(call), CaptureSession::kFrameWaitMs - 1) << "null " << nulls << " came at once";
            const SessionState state = session->State();
            EXPECT_EQ(state.phase, Phase::kRecovering);
            EXPECT_EQ(state.lastError, "set-up failed");
            EXPECT_EQ(state.lostAtMs, lost.lostAtMs);
            EXPECT_EQ(state.recoveries, 0u);
        }
    }
    ASSERT_TRUE(frame.has_value());
    const size_t attempts = tp::Calls(tp::Op::D3D11CreateDevice).size();
    EXPECT_EQ(attempts, 4u) << "three failures and the success, spaced by the back-off";
    // Pauses of 50, 100 and 200 ms between the attempts.
    EXPECT_GE(MsSince(recovering), 340);
    EXPECT_GT(nulls, 10) << "calls between attempts wait instead of setting up";

    EXPECT_EQ(frame->width, 520);
    EXPECT_EQ(frame->height, 140);
    EXPECT_EQ(frame->timestamp, 77);
    EXPECT_EQ(frame->tiles.size(), 10u) << "a new burst: every tile of the new size";
    const std::vector<std::string> lines = TakeLines();
    EXPECT_TRUE(HasLine(lines, "[Native] Capture recovered: 520x140"));
    EXPECT_FALSE(HasLine(lines, "[Native] Capture initialized: 520x140"));

    const SessionState back = session->State();
    EXPECT_EQ(back.phase, Phase::kCapturing);
    EXPECT_EQ(back.width, 520);
    EXPECT_EQ(back.height, 140);
    EXPECT_EQ(back.recoveries, 1u);

    session->Stop();
    EXPECT_EQ(session->State().phase, Phase::kStopped);
    EXPECT_EQ(session->State().recoveries, 1u);
    EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{}));
    EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{});
    EXPECT_EQ(tp::UsesAfterRelease(), std::vector<std::string>{});
}

TEST_F(SessionTest, StopEndsAWaitWhileRecoveringAndLeavesNoSession) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST);
    tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL);
    EXPECT_FALSE(session->NextFrame().has_value());
    ASSERT_EQ(session->State().phase, Phase::kRecovering);

    // A call that waits out its bound while another thread stops the session.
    std::thread stopper([this] {
        Sleep(2);
        session->Stop();
    });
    EXPECT_FALSE(session->NextFrame().has_value());
    stopper.join();
    EXPECT_EQ(session->State().phase, Phase::kStopped);
    const size_t attempts = tp::Calls(tp::Op::D3D11CreateDevice).size();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(session->NextFrame().has_value());
    }
    EXPECT_EQ(tp::Calls(tp::Op::D3D11CreateDevice).size(), attempts) << "a stopped session sets up nothing";
    EXPECT_TRUE(tp::AllReleased());
}

TEST_F(SessionTest, ACallAskedForAnEndedSessionGetsNothingAtOnce) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    const uint64_t asked = session->Generation();
    ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
    tp::QueueFrame(Pixels(2), 9);
    EXPECT_FALSE(session->NextFrame(asked).has_value());
    EXPECT_EQ(tp::QueuedFrames(), 1u) << "nothing was captured for it";
    EXPECT_TRUE(session->NextFrame(session->Generation()).has_value());
}
