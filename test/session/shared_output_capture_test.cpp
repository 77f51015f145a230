#include <atomic>
#include <future>

#include "session/shared_outputs.h"
#include "test/session/session_fixture.h"

namespace {

using Phase = SessionState::Phase;

// Two sessions over one output, sharing its platform capture as the
// Captures of the module do, beside the fixture's own session (not shared).
class SharedOutputTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // As on Windows: one duplication of an output at a time.
        tp::RefuseSecondDuplication(true);
        for (auto& consumer : consumers) {
            consumer = std::make_unique<CaptureSession>(clock, platformMutex);
            consumer->ShareOutputs(outputs);
        }
    }

    void TearDown() override {
        for (auto& consumer : consumers) consumer.reset();
        SessionTest::TearDown();
    }

    // Both started, past the bursts of one picture; `first` captures them all.
    void StartBothPastBurst(const std::vector<uint8_t>& pixels) {
        for (auto& consumer : consumers) ASSERT_TRUE(consumer->Start(CaptureRequest{}, SessionOptions{}));
        for (int i = 1; i <= 5; ++i) {
            tp::QueueFrame(pixels, i);
            ASSERT_TRUE(First().NextFrame().has_value()) << "burst frame " << i << " of the first";
            ASSERT_TRUE(Second().NextFrame().has_value()) << "burst frame " << i << " of the second";
        }
    }

    CaptureSession& First() { return *consumers[0]; }
    CaptureSession& Second() { return *consumers[1]; }

    static size_t Duplications() {
        size_t live = 0;
        for (const auto& [label, references] : tp::LiveReferences()) {
            live += label.rfind("duplication", 0) == 0 ? 1 : 0;
        }
        return live;
    }

    SharedOutputs outputs;
    std::unique_ptr<CaptureSession> consumers[2];
};

// A white 32 x 8 block at (x, y), declared as the frame's dirty rectangle.
std::vector<uint8_t> QueueBlock(std::vector<uint8_t> pixels, int x, int y, int64_t time) {
    for (int row = y; row < y + 8; ++row) {
        std::fill_n(pixels.begin() + (row * SessionTest::kWidth + x) * 4, 32 * 4, uint8_t{0xFF});
    }
    tp::QueueFrame(pixels, time);
    tp::SetDirtyRects({RECT{x, y, x + 32, y + 8}});
    return pixels;
}

}  // namespace

TEST_F(SharedOutputTest, OneDuplicationServesBothWithTheRowsEachHasNotSeen) {
    StartBothPastBurst(Pixels(1));
    EXPECT_EQ(Duplications(), 1u);
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 1u);
    EXPECT_EQ(outputs.Live(), 1u);

    std::vector<uint8_t> pixels = QueueBlock(Pixels(1), 132, 8, 10);
    tp::SetPointer(40, 50, true);
    std::optional<SessionFrame> frame = First().NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(TilePlaces(*frame), std::vector<std::string>{"128,0"});
    pixels = QueueBlock(pixels, 4, 150, 11);
    frame = First().NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(TilePlaces(*frame), std::vector<std::string>{"0,128"});

    frame = Second().NextFrame();
    ASSERT_TRUE(frame.has_value()) << "both frames the first one took, at once";
    EXPECT_EQ(TilePlaces(*frame), (std::vector<std::string>{"128,0", "0,128"}));
    EXPECT_EQ(frame->timestamp, 11);
    const std::optional<PointerReport> pointer = Second().TakePointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(std::make_pair(pointer->x, pointer->y), std::make_pair(40, 50));
    EXPECT_FALSE(Second().NextFrame().has_value()) << "each frame once";
    EXPECT_FALSE(First().NextFrame().has_value());
}

TEST_F(SharedOutputTest, TheSessionOfItsOwnDuplicatesTheOutputApart) {
    tp::RefuseSecondDuplication(false);
    StartBothPastBurst(Pixels(1));
    ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
    EXPECT_EQ(Duplications(), 2u) << "the unshared session keeps its own";
    session->Stop();
    EXPECT_EQ(Duplications(), 1u);
}

TEST_F(SharedOutputTest, TheLastConsumerReleasesThePlatformCapture) {
    StartBothPastBurst(Pixels(1));
    First().Stop();
    EXPECT_EQ(Duplications(), 1u);
    QueueBlock(Pixels(1), 132, 8, 10);
    tp::QueueFrame(Pixels(1), 11);
    const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
    std::optional<SessionFrame> frame = Second().NextFrame();
    ASSERT_TRUE(frame.has_value()) << "the other one streams on";
    EXPECT_EQ(tp::Calls(tp::Op::AcquireNextFrame).size(), acquired + 1) << "one frame a call";
    EXPECT_EQ(TilePlaces(*frame), std::vector<std::string>{"128,0"});
    Second().Stop();
    EXPECT_TRUE(tp::AllReleased()) << ::testing::PrintToString(tp::LiveReferences());
    EXPECT_EQ(outputs.Live(), 0u);
}

// A consumer asking while another one's capture is inside the platform
// waits for that frame within its own bound, not for the platform.
TEST_F(SharedOutputTest, AConsumerWaitsOnlyItsBoundForAnotherOnesCapture) {
    StartBothPastBurst(Pixels(1));
    tp::HoldAcquire();
    auto held = std::async(std::launch::async, [&] { return First().NextFrame(); });
    ASSERT_TRUE(tp::WaitForHeldAcquire(5000));
    auto waiting = std::async(std::launch::async, [&] { return Second().NextFrame(); });
    const std::future_status status = waiting.wait_for(std::chrono::seconds(5));
    tp::ReleaseAcquire();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    EXPECT_FALSE(held.get().has_value()) << "nothing was queued";
}

TEST_F(SharedOutputTest, ALossReachesEveryConsumerAndBothComeBackOverOneDuplication) {
    StartBothPastBurst(Pixels(1));
    tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST,
               static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
    EXPECT_FALSE(First().NextFrame().has_value());
    EXPECT_EQ(First().State().phase, Phase::kRecovering);
    EXPECT_FALSE(Second().NextFrame().has_value()) << "without a call into the platform of its own";
    EXPECT_EQ(Second().State().phase, Phase::kRecovering);
    ASSERT_TRUE(Eventually([&] {
        Advance(10);
        return First().State().phase == Phase::kCapturing && Second().State().phase == Phase::kCapturing;
    }));
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 2u);
    EXPECT_EQ(Duplications(), 1u);
    tp::QueueFrame(Pixels(2), 20);
    for (CaptureSession* consumer : {&First(), &Second()}) {
        const std::optional<SessionFrame> frame = consumer->NextFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->tiles.size(), kTiles) << "a new burst";
    }
}

// Frames taken on two threads while a third stops and starts one of the
// consumers again and again: no deadlock, nothing used after its release,
// nothing left once both are stopped.
TEST_F(SharedOutputTest, ConsumersComeAndGoWhileFramesAreTaken) {
    StartBothPastBurst(Pixels(1));
    std::atomic<bool> done{false};
    auto taking = [&](CaptureSession& consumer) {
        return std::async(std::launch::async, [&] {
            while (!done.load()) consumer.NextFrame();
        });
    };
    std::future<void> first = taking(First());
    std::future<void> second = taking(Second());
    for (int round = 0; round < 40; ++round) {
        {
            std::lock_guard<std::mutex> platform(platformMutex);
            tp::QueueFrame(Pixels(round % 2 + 1), 100 + round);
        }
        if (round % 4 == 0) {
            Second().Stop();
            ASSERT_TRUE(Second().Start(CaptureRequest{}, SessionOptions{})) << "round " << round;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 1u) << "the first one kept it all along";
    First().Stop();
    Second().Stop();
    std::lock_guard<std::mutex> platform(platformMutex);
    EXPECT_TRUE(tp::AllReleased()) << ::testing::PrintToString(tp::LiveReferences());
}
