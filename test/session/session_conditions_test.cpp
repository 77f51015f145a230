// Where capture cannot happen, as the session tells it: a service, a remote
// session, the secure desktop, a disconnected session, too many duplicating
// applications; the secure desktop coming and going; protected content.
#include <algorithm>
#include <chrono>

#include "session/failure_reason.h"
#include "test/session/session_fixture.h"

namespace {

using Phase = SessionState::Phase;

std::string TokenOf(const SessionState& state) {
    return state.failure ? FailureReason::Of(*state.failure).token : "";
}

// Losses are scripted: the next AcquireNextFrame says the access is lost.
void LoseAccess() {
    const int acquired = static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size());
    tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST, acquired + 1, true);
}

class SessionConditionsTest : public SessionTest {
protected:
    // Moves the clock on until `condition` holds, giving the recovery
    // thread its attempts.
    template <typename Condition>
    bool AdvanceUntil(Condition condition) {
        return Eventually([&] {
            Advance(10);
            return condition();
        });
    }

    // Takes frames until one comes (the recovery needs its attempts).
    std::optional<SessionFrame> FrameAfterRecovery() {
        std::optional<SessionFrame> frame;
        AdvanceUntil([&] {
            {
                auto platform = session->PlatformLock();
                if (tp::QueuedFrames() == 0) tp::QueueFrame(Pixels(9), 99);
            }
            frame = session->NextFrame();
            return frame.has_value();
        });
        return frame;
    }
};

TEST_F(SessionConditionsTest, EachSessionConditionGivesItsReason) {
    struct Case {
        const char* name;
        tp::SessionConditions conditions;
        HRESULT duplication;  // S_OK: what the platform does on its own
        const char* token;
        bool permanent;
    };
    tp::SessionConditions service;
    service.serviceSession = true;
    tp::SessionConditions remote;
    remote.remoteSession = true;
    tp::SessionConditions secure;
    secure.secureDesktop = true;
    const Case cases[] = {
        {"session 0", service, E_ACCESSDENIED, "service-session", true},
        {"a remote session", remote, DXGI_ERROR_UNSUPPORTED, "remote-session", false},
        {"the secure desktop", secure, S_OK, "secure-desktop", false},
        {"a disconnected session", {}, DXGI_ERROR_SESSION_DISCONNECTED, "session-disconnected", false},
        {"too many duplicating applications", {}, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, "busy", false},
        {"refused on the user's own desktop", {}, E_ACCESSDENIED, "access-denied", false},
        {"session 0, failing for another cause", service, E_FAIL, "platform-error", false},
    };
    for (const Case& c : cases) {
        tp::Reset();
        SingleOutput(kWidth, kHeight);
        tp::SetSessionConditions(c.conditions);
        if (FAILED(c.duplication)) tp::FailAt(tp::Op::DuplicateOutput, c.duplication);
        EXPECT_FALSE(session->Start(CaptureRequest{}, SessionOptions{})) << c.name;
        const SessionState state = session->State();
        EXPECT_EQ(state.phase, Phase::kStopped) << c.name;
        ASSERT_TRUE(state.failure.has_value()) << c.name;
        EXPECT_EQ(TokenOf(state), c.token) << c.name;
        EXPECT_EQ(FailureReason::IsPermanent(*state.failure), c.permanent) << c.name;
        EXPECT_TRUE(tp::AllReleased()) << c.name;
    }
}

// Without the right to open the secure desktop, the session reports it
// while it shows and captures again once it is gone, without a new Start.
TEST_F(SessionConditionsTest, TheSecureDesktopShownThenGoneRecoversByItself) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    {
        auto platform = session->PlatformLock();
        tp::SessionConditions secure;
        secure.secureDesktop = true;
        tp::SetSessionConditions(secure);
        LoseAccess();
    }
    EXPECT_FALSE(session->NextFrame().has_value());
    SessionState state = session->State();
    EXPECT_EQ(state.phase, Phase::kRecovering);
    EXPECT_EQ(TokenOf(state), "secure-desktop") << "the loss, before any attempt";
    const auto refusedSetUps = [&] {
        auto platform = session->PlatformLock();
        const auto calls = tp::Calls(tp::Op::DuplicateOutput);
        return std::count_if(calls.begin(), calls.end(), [](const tp::Call& call) { return FAILED(call.result); });
    };
    ASSERT_TRUE(AdvanceUntil([&] { return refusedSetUps() >= 2; }));
    state = session->State();
    EXPECT_EQ(state.phase, Phase::kRecovering);
    EXPECT_EQ(TokenOf(state), "secure-desktop") << "the attempts while it shows";
    EXPECT_EQ(tp::SecureDesktopFollows(), 0);

    tp::SetSessionConditions({});
    const std::optional<SessionFrame> frame = FrameAfterRecovery();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->tiles.size(), kTiles) << "a new burst";
    state = session->State();
    EXPECT_EQ(state.phase, Phase::kCapturing);
    EXPECT_EQ(state.recoveries, 1u);
}

// A process that may open the secure desktop (SYSTEM in the console
// session) follows it with its recovery thread and captures it.
TEST_F(SessionConditionsTest, AProcessWithTheRightCapturesTheSecureDesktop) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    tp::SessionConditions secure;
    secure.secureDesktop = true;
    secure.mayFollow = true;
    {
        auto platform = session->PlatformLock();
        tp::SetSessionConditions(secure);
        LoseAccess();
    }
    EXPECT_FALSE(session->NextFrame().has_value());
    const std::optional<SessionFrame> frame = FrameAfterRecovery();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(session->State().recoveries, 1u);
    EXPECT_GE(tp::SecureDesktopFollows(), 1);

    // A Start on the script's own thread, which is not on the secure desktop.
    EXPECT_FALSE(session->Start(CaptureRequest{}, SessionOptions{}));
    EXPECT_EQ(TokenOf(session->State()), "secure-desktop");
}

// A session that lands in session 0 cannot come back: the recovery ends.
TEST_F(SessionConditionsTest, ARecoveryThatMeetsAServiceSessionEnds) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    TakeLines();
    {
        auto platform = session->PlatformLock();
        tp::SessionConditions service;
        service.serviceSession = true;
        tp::SetSessionConditions(service);
        tp::FailAt(tp::Op::DuplicateOutput, E_ACCESSDENIED);
        LoseAccess();
    }
    EXPECT_FALSE(session->NextFrame().has_value());
    ASSERT_TRUE(AdvanceUntil([&] { return session->State().phase == Phase::kStopped; }));
    const SessionState state = session->State();
    EXPECT_EQ(TokenOf(state), "service-session");
    EXPECT_FALSE(session->NextFrame().has_value());
    const std::vector<std::string> lines = TakeLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[Native] Capture cannot recover: service-session"), lines.end());
    auto platform = session->PlatformLock();
    EXPECT_TRUE(tp::AllReleased());
}

// The flag is that of the latest frame with a desktop update; a frame where
// only the pointer moved keeps it.
TEST_F(SessionConditionsTest, TheProtectedContentFlagFollowsThePlatforms) {
    ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
    struct Step {
        const char* name;
        int64_t presentTime;  // 0: a pointer-only frame
        bool masked;          // as the frame says
        bool expected;
    };
    const Step steps[] = {
        {"a plain frame", 1, false, false},
        {"a frame with DRM video", 2, true, true},
        {"the pointer moved over it", 0, false, true},
        {"still masked", 3, true, true},
        {"the video closed", 4, false, false},
    };
    uint32_t seed = 1;
    for (const Step& step : steps) {
        tp::QueueFrame(Pixels(seed++), step.presentTime);
        tp::SetProtectedContentMasked(step.masked);
        if (step.presentTime == 0) tp::SetPointer(5, 5, true);
        const std::optional<SessionFrame> frame = session->NextFrame();
        ASSERT_TRUE(frame.has_value()) << step.name;
        EXPECT_EQ(frame->protectedContentMasked, step.expected) << step.name;
        EXPECT_EQ(session->State().protectedContentMasked, step.expected) << step.name;
    }
}

}  // namespace
