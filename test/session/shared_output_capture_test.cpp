/*
 * Checks that two capture sessions attached to one SharedOutputs run over a single duplication of
 * the output while each still gets its own correct stream of tiles. A test queues pictures on the
 * test platform and asks the consumers for frames: the one that asks first acquires the frame, and
 * the other then takes it from the shared picture, so the order of the NextFrame calls decides who
 * captures. Results are compared with reference tiles or tile positions, and the platform's call
 * counts and live references show how often the output was acquired or duplicated and what is
 * still held. One test skips the sessions and drives SharedOutputCapture's consumers directly, to
 * hold a picture borrowed while another consumer asks for more.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <optional>

#include "common/scope_guard.h"
#include "session/shared_outputs.h"
#include "test/session/reference_tiles.h"

namespace {

using Phase = SessionState::Phase;

// Two sessions over one output, sharing its platform capture as the
// Captures of the module do, beside the fixture's own session (not shared).
class SharedOutputTest : public SessionTest {
protected:
    // The base goes first because it resets the platform and adds the output; the refusal is set
    // on that fresh platform.
    void SetUp() override {
        SessionTest::SetUp();
        // As on Windows: one duplication of an output at a time.
        tp::RefuseSecondDuplication(true);
        // Both consumers get the same `outputs`, and get it before any Start. The fixture's own
        // `session` is never given it, which is what keeps that one apart.
        for (auto& consumer : consumers) {
            consumer = std::make_unique<CaptureSession>(clock, platformMutex);
            consumer->ShareOutputs(outputs);
        }
    }

    // The consumers go before the base takes away the desktop conditions they run under.
    void TearDown() override {
        for (auto& consumer : consumers) consumer.reset();
        SessionTest::TearDown();
    }

    // Both started, past the bursts of one picture; `first` captures them all.
    void StartBothPastBurst(const std::vector<uint8_t>& pixels) {
        // Both are started before the first frame is queued, so the same five frames serve both
        // bursts.
        for (auto& consumer : consumers) ASSERT_TRUE(consumer->Start(CaptureRequest{}, SessionOptions{}));
        for (int i = 1; i <= 5; ++i) {
            tp::QueueFrame(pixels, i);
            // The first one asks while the frame is still queued, so it does the acquiring; the
            // second then finds that frame in the shared picture.
            ASSERT_TRUE(First().NextFrame().has_value()) << "burst frame " << i << " of the first";
            ASSERT_TRUE(Second().NextFrame().has_value()) << "burst frame " << i << " of the second";
        }
    }

    CaptureSession& First() { return *consumers[0]; }
    CaptureSession& Second() { return *consumers[1]; }

    // Counts live objects, not references: one entry per label, however many references it has.
    // rfind with position 0 can only match at the start, so it is a prefix test.
    static size_t Duplications() {
        size_t live = 0;
        for (const auto& [label, references] : tp::LiveReferences()) {
            live += label.rfind("duplication", 0) == 0 ? 1 : 0;
        }
        return live;
    }

    // Declared before the consumers, so it is destroyed after them.
    SharedOutputs outputs;
    std::unique_ptr<CaptureSession> consumers[2];
};

// A white 32 x 8 block at (x, y), declared as the frame's dirty rectangle.
std::vector<uint8_t> QueueBlock(std::vector<uint8_t> pixels, int x, int y, int64_t time) {
    // The block must lie inside the picture: x + 32 up to 300 and y + 8 up to 200. The offset is
    // in bytes, four to a pixel: for the block at (132, 8) the first row starts at (8 * 300 + 132)
    // * 4 = 10128 and covers 128 bytes.
    for (int row = y; row < y + 8; ++row) {
        std::fill_n(pixels.begin() + (row * SessionTest::kWidth + x) * 4, 32 * 4, uint8_t{0xFF});
    }
    tp::QueueFrame(pixels, time);
    // Set after the queueing, as the rectangle belongs to the frame just queued. The painted copy
    // is returned so that a caller can paint the next block on top of it.
    tp::SetDirtyRects({RECT{x, y, x + 32, y + 8}});
    return pixels;
}

// The pictures of a burst and then of white blocks painted one by one, with
// the rectangle each frame declares (none: the whole frame).
struct Painted {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::optional<RECT>> dirty;
};

Painted PaintBlocks(const std::vector<uint8_t>& start, const std::vector<std::pair<int, int>>& blocks) {
    Painted painted;
    // Five equal pictures without a rectangle make up the burst, so the first block is at index 5.
    for (int i = 0; i < 5; ++i) {
        painted.pictures.push_back(start);
        painted.dirty.push_back(std::nullopt);
    }
    // Blocks add up: each picture keeps those painted before it, and its rectangle covers only the
    // new one.
    std::vector<uint8_t> pixels = start;
    for (const auto& [x, y] : blocks) {
        for (int row = y; row < y + 8; ++row) {
            std::fill_n(pixels.begin() + (row * SessionTest::kWidth + x) * 4, 32 * 4, uint8_t{0xFF});
        }
        painted.pictures.push_back(pixels);
        painted.dirty.push_back(RECT{x, y, x + 32, y + 8});
    }
    return painted;
}

}  // namespace

// A consumer alone on the capture has its encoder read the shared picture
// in place; beside another one, it has its rows copied. Either way its tiles
// are those of the pictures as captured, byte for byte, as another consumer
// comes, takes frames (before or after it, so either one captures) and
// goes; and a keyframe at the end, from the frame it kept, is the picture's.
TEST_F(SharedOutputTest, AConsumersTilesAreThePicturesAloneOrBesideAnother) {
    // Seven blocks after five burst pictures give 12 frames. The last block repeats the second, so
    // frame 12 declares a dirty rectangle in which no pixel has changed.
    const Painted painted =
        PaintBlocks(Pixels(1), {{132, 8}, {4, 150}, {200, 100}, {132, 40}, {40, 60}, {260, 180}, {4, 150}});
    const std::vector<std::vector<uint8_t>>& pictures = painted.pictures;
    const std::vector<std::vector<Tile>> want = ReferenceTiles(pictures);
    enum class Takes { kNothing, kAfter, kBefore };
    struct Case {
        const char* name;
        size_t joinAt;  // the frame before which the second consumer starts
        size_t leaveAt;  // ... and stops
        Takes second;  // what the second consumer takes
    };
    // One past the last index, so the loop over the frames never reaches it and the Start or Stop
    // tied to it does not happen.
    const size_t never = pictures.size();
    const Case cases[] = {
        {"alone", never, never, Takes::kNothing},
        {"beside one that takes nothing", 0, never, Takes::kNothing},
        {"another one takes each frame after it, from the start", 0, never, Takes::kAfter},
        {"another one captures each frame first, from the start", 0, never, Takes::kBefore},
        {"another one joins, takes frames after it and goes", 6, 9, Takes::kAfter},
        {"another one joins, captures first and goes", 6, 9, Takes::kBefore},
        {"another one joins and takes frames after it to the end", 7, never, Takes::kAfter},
        {"another one joins and captures first to the end", 7, never, Takes::kBefore},
    };
    for (const Case& c : cases) {
        // Ends the case before, so that each case begins with a new capture and a new burst. In
        // the first case neither is running yet, so Stop has to accept that.
        First().Stop();
        Second().Stop();
        ASSERT_TRUE(First().Start(CaptureRequest{}, SessionOptions{})) << c.name;
        const size_t secondsEnd = std::min(c.leaveAt, pictures.size());
        // The second consumer's stream begins where it joins, so its reference is computed from
        // its own slice: joining at 6 and leaving at 9 gives pictures 6, 7 and 8, found at i -
        // joinAt = 0, 1 and 2.
        const std::vector<std::vector<Tile>> secondWant =
            c.joinAt < secondsEnd ? ReferenceTiles({pictures.begin() + c.joinAt, pictures.begin() + secondsEnd})
                                  : std::vector<std::vector<Tile>>{};
        // Empty expected tiles mean that NextFrame must return no frame at all, not a frame
        // without tiles.
        auto take = [&](CaptureSession& consumer, const std::vector<Tile>& expected, const std::string& what) {
            const std::optional<SessionFrame> frame = consumer.NextFrame();
            ASSERT_EQ(frame.has_value(), !expected.empty()) << what;
            if (frame) ExpectSameTiles(frame->tiles, expected, what);
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::string what = std::string(c.name) + ", frame " + std::to_string(i + 1);
            // Joining and leaving both happen before frame i is queued, so a consumer that leaves
            // at 9 has frame 8 as its last.
            if (i == c.joinAt) {
                ASSERT_TRUE(Second().Start(CaptureRequest{}, SessionOptions{})) << what;
            }
            if (i == c.leaveAt) Second().Stop();
            tp::QueueFrame(pictures[i], static_cast<int64_t>(i + 1));
            if (painted.dirty[i]) tp::SetDirtyRects({*painted.dirty[i]});
            // With kNothing the second consumer is started but never asks for a frame: it only has
            // to be there to change how the first one gets its rows.
            const bool secondIn = c.joinAt <= i && i < c.leaveAt && c.second != Takes::kNothing;
            const std::string seconds = what + ", the second consumer";
            // At most one of the two calls for the second consumer runs, on either side of the
            // first one's, and whichever call comes first does the capturing.
            if (secondIn && c.second == Takes::kBefore) take(Second(), secondWant[i - c.joinAt], seconds);
            take(First(), want[i], what);
            if (secondIn && c.second == Takes::kAfter) take(Second(), secondWant[i - c.joinAt], seconds);
        }
        // Nothing has been queued since the last frame, so the keyframe can only come from what
        // the consumer kept. It must equal the first frame of a stream that starts with that
        // picture.
        First().RequestKeyframe();
        const std::optional<SessionFrame> keyframe = First().NextFrame();
        ASSERT_TRUE(keyframe.has_value()) << c.name;
        ExpectSameTiles(keyframe->tiles, ReferenceTiles({pictures.back()})[0], std::string(c.name) + ", keyframe");
    }
    First().Stop();
    Second().Stop();
    EXPECT_TRUE(tp::AllReleased()) << ::testing::PrintToString(tp::LiveReferences());
}

// A lone consumer's loss and recovery: the new capture's burst is the
// picture's, read in place again.
TEST_F(SharedOutputTest, ALoneConsumerLosesTheCaptureAndComesBack) {
    ASSERT_TRUE(First().Start(CaptureRequest{}, SessionOptions{}));
    for (int i = 1; i <= 5; ++i) {
        tp::QueueFrame(Pixels(1), i);
        ASSERT_TRUE(First().NextFrame().has_value()) << "burst frame " << i;
    }
    // Makes the next acquire fail: the number given is that of the calls so far plus one.
    tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST,
               static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
    EXPECT_FALSE(First().NextFrame().has_value());
    EXPECT_EQ(First().State().phase, Phase::kRecovering);
    // Recovery runs on the session's clock, which stands still unless the test moves it, so every
    // poll advances it by 10 ms.
    ASSERT_TRUE(Eventually([&] {
        Advance(10);
        return First().State().phase == Phase::kCapturing;
    }));
    EXPECT_EQ(Duplications(), 1u);
    // A different picture from the one before the loss; the expected tiles are those of a fresh
    // start, not of a change from the old picture.
    const std::vector<uint8_t> after = Pixels(2);
    tp::QueueFrame(after, 20);
    const std::optional<SessionFrame> frame = First().NextFrame();
    ASSERT_TRUE(frame.has_value());
    ExpectSameTiles(frame->tiles, ReferenceTiles({after})[0], "the new burst's first frame");
    TakeLines();
}

// Straight on the consumers: while a lone consumer's encoder reads the
// shared picture, a consumer joining gets that full picture at once, and
// one that needs a newer frame waits (within its bound) for the read to
// end rather than rewrite the picture under it; the first one's frame, kept
// for it, stays the one it was given.
TEST_F(SharedOutputTest, AJoinerNeverRewritesThePictureALoneConsumerReads) {
    auto capturer = std::make_unique<DXGICapturer>();
    ASSERT_TRUE(capturer->Initialize(0));
    auto capture = std::make_shared<SharedOutputCapture>(std::move(capturer));
    std::unique_ptr<SharedOutputCapture::Consumer> first = SharedOutputCapture::Join(capture, platformMutex);
    std::unique_ptr<SharedOutputCapture::Consumer> second;
    // Releases the consumers under the platform mutex even when an assertion leaves the test
    // early. It is declared after them, so it runs before their own destructors would.
    ScopeGuard released([&] {
        std::lock_guard<std::mutex> platform(platformMutex);
        second.reset();
        first.reset();
    });
    const size_t frameBytes = size_t{kWidth} * kHeight * 4;
    // Compares as many bytes as `picture` has, so `pixels` must point to a full picture; null
    // counts as different.
    auto same = [&](const uint8_t* pixels, const std::vector<uint8_t>& picture) {
        return pixels != nullptr && std::equal(picture.begin(), picture.end(), pixels);
    };

    const std::vector<uint8_t> before = Pixels(1);
    tp::QueueFrame(before, 1);
    FrameData firstFrame;
    ASSERT_TRUE(first->CaptureFrame(firstFrame, 1000));
    EXPECT_NE(firstFrame.lent, nullptr) << "lent, not copied";
    EXPECT_TRUE(firstFrame.pixels.empty());
    // Begins the read that holds off any rewriting of the shared picture; it lasts until
    // ReturnPicture below.
    const uint8_t* reading = first->BorrowPicture(firstFrame);
    ASSERT_TRUE(same(reading, before));

    {
        // The lock covers the join alone and is gone before the captures below, as the consumers
        // were given this same mutex.
        std::lock_guard<std::mutex> platform(platformMutex);
        second = SharedOutputCapture::Join(capture, platformMutex);
    }
    // This frame stays queued until the borrowed picture is returned. The acquire count taken here
    // shows that neither of the second one's next two calls reached the platform.
    const std::vector<uint8_t> after = QueueBlock(before, 132, 8, 2);
    const size_t acquired = tp::Calls(tp::Op::AcquireNextFrame).size();
    FrameData secondFrame;
    ASSERT_TRUE(second->CaptureFrame(secondFrame, 1000)) << "the picture there, at once";
    EXPECT_EQ(secondFrame.lent, nullptr);
    ASSERT_EQ(secondFrame.pixels.size(), frameBytes);
    EXPECT_TRUE(same(secondFrame.pixels.data(), before));
    // A joiner has seen nothing yet, so all 200 rows count as updated.
    EXPECT_EQ(secondFrame.updatedRows, (std::vector<RowSpan>{{0, int32_t{kHeight}}}));
    EXPECT_FALSE(second->CaptureFrame(secondFrame, 20)) << "no newer frame while the picture is read";
    EXPECT_EQ(second->LastCapture().kind, CaptureResult::Kind::kNoFrame);
    EXPECT_EQ(tp::Calls(tp::Op::AcquireNextFrame).size(), acquired);

    // Runs on its own thread because it has to block here. Should the test leave early, the
    // future's destructor waits for the call to end before the guard above releases `second`.
    auto newer = std::async(std::launch::async, [&] { return second->CaptureFrame(secondFrame, 5000); });
    // Still pending although a frame is queued, so only the borrowed picture holds it back.
    EXPECT_EQ(newer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_TRUE(same(reading, before)) << "not rewritten while read";
    first->ReturnPicture();
    ASSERT_EQ(newer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(newer.get());
    EXPECT_TRUE(same(secondFrame.pixels.data(), after));
    // Spans are half-open: the block at y = 8 is 8 rows high, so rows 8 to 15 changed since this
    // consumer's last frame. Its pixels are the whole picture all the same.
    EXPECT_EQ(secondFrame.updatedRows, (std::vector<RowSpan>{{8, 16}}));

    // The shared picture has moved on to `after` by now, yet the earlier frame still borrows as
    // `before`.
    EXPECT_TRUE(same(first->BorrowPicture(firstFrame), before)) << "its frame, kept for it";
    first->ReturnPicture();
    // A bound of 0 is enough, as the second consumer's capture already brought this frame in.
    ASSERT_TRUE(first->CaptureFrame(firstFrame, 0)) << "the frame the other one captured";
    EXPECT_EQ(firstFrame.lent, nullptr) << "copied, beside another consumer";
    EXPECT_TRUE(same(first->BorrowPicture(firstFrame), after));
    first->ReturnPicture();
    EXPECT_EQ(firstFrame.updatedRows, (std::vector<RowSpan>{{8, 16}}));
    TakeLines();
}

TEST_F(SharedOutputTest, OneDuplicationServesBothWithTheRowsEachHasNotSeen) {
    StartBothPastBurst(Pixels(1));
    EXPECT_EQ(Duplications(), 1u);
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 1u);
    EXPECT_EQ(outputs.Live(), 1u);

    // The block spans x 132 to 163 and y 8 to 15, inside the tile at (128, 0). The next one, at
    // (4, 150), falls in the tile at (0, 128). The second consumer asks for neither frame as it
    // comes.
    std::vector<uint8_t> pixels = QueueBlock(Pixels(1), 132, 8, 10);
    tp::SetPointer(40, 50, true);
    std::optional<SessionFrame> frame = First().NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(TilePlaces(*frame), std::vector<std::string>{"128,0"});
    pixels = QueueBlock(pixels, 4, 150, 11);
    frame = First().NextFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(TilePlaces(*frame), std::vector<std::string>{"0,128"});

    // One call merges what was missed: the tiles of both blocks, with the later frame's timestamp.
    // The pointer, set with the first of the two frames, must reach this consumer as well.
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
    // The unshared session needs a second duplication of the same output, which the fixture
    // otherwise has the platform refuse.
    tp::RefuseSecondDuplication(false);
    StartBothPastBurst(Pixels(1));
    ASSERT_TRUE(session->Start(CaptureRequest{}, SessionOptions{}));
    EXPECT_EQ(Duplications(), 2u) << "the unshared session keeps its own";
    session->Stop();
    EXPECT_EQ(Duplications(), 1u);
}

TEST_F(SharedOutputTest, TheLastConsumerReleasesThePlatformCapture) {
    StartBothPastBurst(Pixels(1));
    // The one that stops is the one that has done all the capturing so far, so the other must now
    // acquire for itself.
    First().Stop();
    EXPECT_EQ(Duplications(), 1u);
    QueueBlock(Pixels(1), 132, 8, 10);
    // A second frame is waiting, so the count below can tell one acquire from draining the queue.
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
    // The first one must be inside the platform before the second asks; otherwise the second could
    // become the one that captures.
    ASSERT_TRUE(tp::WaitForHeldAcquire(5000));
    auto waiting = std::async(std::launch::async, [&] { return Second().NextFrame(); });
    // The status is taken while the acquire is still held, but asserted only after the release: a
    // failing assertion returns, and the futures' destructors would then wait for a call that
    // nothing lets go.
    const std::future_status status = waiting.wait_for(std::chrono::seconds(5));
    tp::ReleaseAcquire();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    EXPECT_FALSE(held.get().has_value()) << "nothing was queued";
}

TEST_F(SharedOutputTest, ALossReachesEveryConsumerAndBothComeBackOverOneDuplication) {
    StartBothPastBurst(Pixels(1));
    // Only the next acquire is set up to fail, and the first consumer makes it; the second has to
    // learn of the loss through the shared capture.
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
    // One call from the start and one for the recovery; had each consumer recovered on its own
    // there would be three.
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 2u);
    EXPECT_EQ(Duplications(), 1u);
    tp::QueueFrame(Pixels(2), 20);
    // A single queued frame serves both, and each gets all 6 tiles because its stream starts anew.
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
            // The two taking threads may be using the platform at this moment, so the frame is
            // queued under its mutex.
            std::lock_guard<std::mutex> platform(platformMutex);
            // Alternates between two pictures, so each queued frame differs from the one before.
            tp::QueueFrame(Pixels(round % 2 + 1), 100 + round);
        }
        // Rounds 0, 4 and so on up to 36: ten restarts, each while the second consumer's own
        // thread keeps calling NextFrame.
        if (round % 4 == 0) {
            Second().Stop();
            ASSERT_TRUE(Second().Start(CaptureRequest{}, SessionOptions{})) << "round " << round;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The first consumer never stopped, so the shared capture always had a user and no restart of
    // the second needed a new duplication.
    EXPECT_EQ(tp::Calls(tp::Op::DuplicateOutput).size(), 1u) << "the first one kept it all along";
    First().Stop();
    Second().Stop();
    std::lock_guard<std::mutex> platform(platformMutex);
    EXPECT_TRUE(tp::AllReleased()) << ::testing::PrintToString(tp::LiveReferences());
}
