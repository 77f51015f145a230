// Every allocation of the frame path and of the start path, failed in turn:
// the call fails with std::bad_alloc or goes on without what it could not
// have, and the session is usable afterwards. Run under AddressSanitizer
// (the sanitizer build), a leak or a use after a failure shows too.
#include "test/session/failing_allocator.h"
#include "test/session/session_fixture.h"

namespace fa = failing_allocator;

namespace {

using Phase = SessionState::Phase;

SessionOptions OneThread() {
    SessionOptions options;
    options.threads = 1;  // every allocation on the calling thread, in order
    return options;
}

}  // namespace

class AllocationFailureTest : public SessionTest {
protected:
    // Runs `path` with its nth allocation failing, for n = 1, 2, ... until
    // it runs through without one; checks the session after each with
    // `check`. Returns how many allocations the path makes.
    template <typename Path, typename Check>
    size_t Sweep(Path path, Check check) {
        for (size_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            fa::Arm(n);
            bool threw = false;
            try {
                path();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            const size_t made = fa::Disarm();
            if (!fa::Failed()) {
                EXPECT_FALSE(threw);
                return made;
            }
            check();
            if (HasFatalFailure()) return made;
        }
    }
};

TEST_F(AllocationFailureTest, EveryAllocationOfAFrameCanFailAndTheSessionGoesOn) {
    StartPastBurst(OneThread(), Pixels(1));
    uint32_t seed = 2;
    const size_t allocations = Sweep(
        [&] {
            tp::QueueFrame(Pixels(seed), seed);
            ++seed;
            session->NextFrame();
        },
        [&] {
            ASSERT_EQ(session->State().phase, Phase::kCapturing);
            // The next frame, a new picture, arrives whole.
            while (tp::QueuedFrames() > 0) session->NextFrame();
            tp::QueueFrame(Pixels(seed), seed);
            ++seed;
            const std::optional<SessionFrame> next = session->NextFrame();
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->tiles.size(), kTiles);
        });
    EXPECT_GT(allocations, 10u) << "the sweep reached the frame path";
    TakeLines();
}

TEST_F(AllocationFailureTest, EveryAllocationOfAStartCanFailAndTheNextStartWorks) {
    const size_t allocations = Sweep([&] { session->Start(CaptureRequest{}, OneThread()); },
                                     [&] {
                                         session->Stop();
                                         {
                                             auto platform = session->PlatformLock();
                                             ASSERT_TRUE(tp::AllReleased()) << ::testing::PrintToString(tp::LiveReferences());
                                         }
                                         ASSERT_TRUE(session->Start(CaptureRequest{}, OneThread()));
                                         tp::QueueFrame(Pixels(1), 1);
                                         const std::optional<SessionFrame> first = session->NextFrame();
                                         ASSERT_TRUE(first.has_value());
                                         EXPECT_EQ(first->tiles.size(), kTiles);
                                         session->Stop();
                                     });
    EXPECT_GT(allocations, 10u);
    TakeLines();
}
