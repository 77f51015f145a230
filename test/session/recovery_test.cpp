#include <algorithm>
#include <chrono>
#include <thread>

#include "test/session/session_fixture.h"

namespace {

using Phase = SessionState::Phase;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every line a set-up by position writes on this single-output platform,
// ending with the success of the duplication.
std::vector<std::string> PositionSetUpLines() {
    return {"[Native] StartCapture by position: (10, 20)",
            "[DXGICapturer] Adapter 0: Adapter",
            "[DXGICapturer] Adapter 0 Output 0: (0,0) - (300,200)",
            "[DXGICapturer] Found matching output!",
            "[DXGICapturer] Successfully initialized: 300x200"};
}

}  // namespace

// The display goes away mid-stream; set-up fails until the display is back
// at another size, and then twice more.
TEST_F(SessionTest, RecoversFromALossThroughFailedSetUpsAtANewSize) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    EXPECT_EQ(session->State().phase, Phase::kCapturing);
    TakeLines();

    size_t setUpsSoFar = 0;
    {
        auto platform = session->PlatformLock();
        const int acquired = static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size());
        tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST, acquired + 1, true);
        setUpsSoFar = tp::Calls(tp::Op::D3D11CreateDevice).size();
        tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, static_cast<int>(setUpsSoFar) + 1);
    }
    const double lostAt = clock.ElapsedMs();
    EXPECT_FALSE(session->NextFrame().has_value());
    EXPECT_GE(clock.ElapsedMs() - lostAt, CaptureSession::kFrameWaitMs) << "a loss is answered after the usual wait";
    const SessionState lost = session->State();
    EXPECT_EQ(lost.phase, Phase::kRecovering);
    EXPECT_GT(lost.lostAtMs, 0);
    // A few failed attempts: the first at once, the next ones as the clock
    // passes their pauses.
    const auto attemptsSoFar = [&] {
        auto platform = session->PlatformLock();
        return tp::Calls(tp::Op::D3D11CreateDevice).size() - setUpsSoFar;
    };
    for (size_t wanted = 1; wanted <= 3; ++wanted) {
        ASSERT_TRUE(Eventually([&] {
            Advance(10);
            return attemptsSoFar() >= wanted;
        })) << "attempt " << wanted;
    }
    size_t attemptsBefore = 0;
    {
        auto platform = session->PlatformLock();
        attemptsBefore = tp::Calls(tp::Op::D3D11CreateDevice).size() - setUpsSoFar;
        EXPECT_TRUE(tp::AllReleased()) << "the lost pipeline and the failed set-ups let go of everything";
        // The display is back at 520 x 140, but the next two set-ups fail too.
        tp::Reset();
        SingleOutput(520, 140);
        tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, 1, true);
        tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL, 2, true);
        tp::QueueFrame(Pixels(2, 520, 140), 77);
    }
    EXPECT_EQ(session->State().lastError, "DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80004005");

    std::optional<SessionFrame> frame;
    int nulls = 0;
    const auto realStart = std::chrono::steady_clock::now();
    while (!frame && std::chrono::steady_clock::now() - realStart < std::chrono::seconds(10)) {
        const double call = clock.ElapsedMs();
        frame = session->NextFrame();
        if (!frame) {
            ++nulls;
            EXPECT_GE(clock.ElapsedMs() - call, CaptureSession::kFrameWaitMs) << "null " << nulls << " came at once";
            // Unless the recovery succeeded just after this call gave up.
            const SessionState state = session->State();
            if (state.phase != Phase::kCapturing) {
                EXPECT_EQ(state.phase, Phase::kRecovering);
                EXPECT_EQ(state.lostAtMs, lost.lostAtMs);
                EXPECT_EQ(state.recoveries, 0u);
            }
        }
    }
    ASSERT_TRUE(frame.has_value());
    const double recoveredAfter = clock.ElapsedMs() - lostAt;
    {
        auto platform = session->PlatformLock();
        EXPECT_EQ(tp::Calls(tp::Op::D3D11CreateDevice).size(), 3u) << "two failures and the success";
    }
    // Pauses of 50, 100, 200, ... ms between attempts, never more than 800.
    const size_t attempts = attemptsBefore + 3;
    EXPECT_GE(attemptsBefore, 2u);
    EXPECT_LE(static_cast<double>(attempts), 2 + recoveredAfter / 50) << "attempts at a bounded rate";
    EXPECT_GT(nulls, 2);

    EXPECT_EQ(frame->width, 520);
    EXPECT_EQ(frame->height, 140);
    EXPECT_EQ(frame->timestamp, 77);
    EXPECT_EQ(frame->tiles.size(), 10u) << "a new burst: every tile of the new size";
    const std::vector<std::string> lines = TakeLines();
    EXPECT_EQ(lines.front(), "[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Native] StartCapture default (index 0)"), 1)
        << "only the first attempt writes the set-up's own lines";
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
    auto platform = session->PlatformLock();
    EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{}));
    EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{});
    EXPECT_EQ(tp::UsesAfterRelease(), std::vector<std::string>{});
}

// A secure desktop: the duplication is refused with E_ACCESSDENIED for a
// while. Only the first attempt says so; startCapture stays as talkative as
// it always was, before and after.
TEST_F(SessionTest, RetriedSetUpsStayQuietUntilOneSucceeds) {
    CaptureRequest byPosition;
    byPosition.form = CaptureRequest::Form::kPosition;
    byPosition.x = 10;
    byPosition.y = 20;
    const std::string encoderLine = "[TileEncoder] libjpeg-turbo Initialized Successfully";
    std::vector<std::string> started = PositionSetUpLines();
    started.push_back("[Native] Capture initialized: 300x200");
    started.push_back(encoderLine);

    ASSERT_TRUE(session->Start(byPosition, SessionOptions{}));
    EXPECT_EQ(TakeLines(), started);
    tp::QueueFrame(Pixels(1), 1);
    ASSERT_TRUE(session->NextFrame().has_value());
    TakeLines();

    constexpr int kRefusals = 4;
    {
        auto platform = session->PlatformLock();
        tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST,
                   static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
        const int duplicated = static_cast<int>(tp::Calls(tp::Op::DuplicateOutput).size());
        for (int i = 1; i <= kRefusals; ++i) {
            tp::FailAt(tp::Op::DuplicateOutput, E_ACCESSDENIED, duplicated + i, true);
        }
        tp::QueueFrame(Pixels(2), 2);
    }
    const std::string lossOnly = "DXGI_ERROR_ACCESS_LOST (0x887A0026)";
    const std::string refused = lossOnly + "; set-up failed: 0x80070005";
    std::optional<SessionFrame> frame;
    bool refusalReported = false;
    // Bounded in real time: the recovery thread's attempts wait on the real
    // scheduler, which on a loaded machine takes longer than any fixed
    // number of this thread's calls, each instant on the fake clock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!frame && std::chrono::steady_clock::now() < giveUp) {
        frame = session->NextFrame();
        const SessionState state = session->State();
        if (state.phase == Phase::kRecovering) {
            EXPECT_TRUE(state.lastError == lossOnly || state.lastError == refused) << state.lastError;
            refusalReported = refusalReported || state.lastError == refused;
        }
    }
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(refusalReported);
    {
        auto platform = session->PlatformLock();
        EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), static_cast<size_t>(kRefusals) + 2)
            << "the start, the refused attempts and the one that succeeded";
    }
    std::vector<std::string> recovery = PositionSetUpLines();
    recovery.back() = "[DXGICapturer] DuplicateOutput failed: 0x80070005";
    recovery.insert(recovery.begin(), "[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering");
    recovery.push_back("[Native] Capture recovered: 300x200");
    recovery.push_back(encoderLine);
    EXPECT_EQ(TakeLines(), recovery);

    ASSERT_TRUE(session->Start(byPosition, SessionOptions{}));
    EXPECT_EQ(TakeLines(), started);
}

// While set-up keeps failing, the state names the loss and the result that
// failed the latest attempt.
TEST_F(SessionTest, TheLastErrorKeepsTheLossAndAddsTheFailedSetUp) {
    struct Case {
        HRESULT loss;
        tp::Op failing;
        HRESULT failure;
        std::string lastError;
    };
    const Case cases[] = {
        {DXGI_ERROR_ACCESS_LOST, tp::Op::DuplicateOutput, E_ACCESSDENIED,
         "DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80070005"},
        {DXGI_ERROR_DEVICE_REMOVED, tp::Op::D3D11CreateDevice, DXGI_ERROR_UNSUPPORTED,
         "DXGI_ERROR_DEVICE_REMOVED (0x887A0005); set-up failed: DXGI_ERROR_UNSUPPORTED (0x887A0004)"},
        {DXGI_ERROR_ACCESS_LOST, tp::Op::EnumOutputs, DXGI_ERROR_NOT_FOUND,
         "DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x887A0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastError);
        tp::Reset();
        SingleOutput(kWidth, kHeight);
        StartPastBurst(SessionOptions{}, Pixels(1));
        {
            auto platform = session->PlatformLock();
            tp::FailAt(tp::Op::AcquireNextFrame, c.loss);
            tp::FailAt(c.failing, c.failure, static_cast<int>(tp::Calls(c.failing).size()) + 1);
        }
        EXPECT_FALSE(session->NextFrame().has_value());
        EXPECT_TRUE(Eventually([&] { return session->State().lastError == c.lastError; }))
            << session->State().lastError;
        session->Stop();
    }
    TakeLines();
}

TEST_F(SessionTest, StopEndsAWaitWhileRecoveringAndTheRecoveryWithIt) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    {
        auto platform = session->PlatformLock();
        tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST);
        tp::FailAt(tp::Op::D3D11CreateDevice, E_FAIL);
    }
    EXPECT_FALSE(session->NextFrame().has_value());
    ASSERT_EQ(session->State().phase, Phase::kRecovering);

    // A call waiting for the recovery on a clock that does not move, until
    // the session is stopped.
    std::optional<SessionFrame> waited = SessionFrame{};
    std::thread caller([&] { waited = session->NextFrame(); });
    // Time for the caller to get into its wait; a stop before it would end
    // the call at once all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session->Stop();
    caller.join();
    EXPECT_FALSE(waited.has_value());
    EXPECT_EQ(session->State().phase, Phase::kStopped);
    size_t attempts = 0;
    {
        auto platform = session->PlatformLock();
        attempts = tp::Calls(tp::Op::D3D11CreateDevice).size();
    }
    Advance(10000);
    session->AbandonRecovery();  // waits for the recovery thread to end
    auto platform = session->PlatformLock();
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
