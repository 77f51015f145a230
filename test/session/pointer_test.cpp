/*
 * Scripts pointer positions and shapes on the test platform, lets NextFrame pick them up and
 * checks what TakePointer then reports. Each script queues a frame first and sets the pointer data
 * after it, and the report is read once NextFrame has run. The second test also carries the
 * session through a lost capture and its recovery.
 */
#include "test/session/session_fixture.h"

namespace {

// A 2 x 1 colour shape (B, G, R, A rows), one opaque red pixel and one
// half-transparent green one.
void QueueShape(POINT hotspot) {
    // The pitch of 8 is 2 pixels of 4 bytes; the red pixel's 0, 0, 255, 255 is expected back from
    // the session as 255, 0, 0, 255.
    tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 1, 8, hotspot,
                        {0, 0, 255, 255, 0, 255, 0, 128});
}

}  // namespace

TEST_F(SessionTest, APointerMoveUpdatesThePositionWithoutTiles) {
    EXPECT_FALSE(session->TakePointer().has_value()) << "no session";
    StartPastBurst(SessionOptions{}, Pixels(1));
    tp::QueueFrame(Pixels(1), 0);  // no desktop update
    tp::SetPointer(40, 25, true);
    EXPECT_FALSE(session->NextFrame().has_value());
    const std::optional<PointerReport> pointer = session->TakePointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->x, 40);
    EXPECT_EQ(pointer->y, 25);
    EXPECT_TRUE(pointer->visible);
    EXPECT_FALSE(pointer->shape.has_value());

    tp::QueueFrame(Pixels(1), 0);
    tp::SetPointer(41, 25, false);
    session->NextFrame();
    EXPECT_FALSE(session->TakePointer()->visible);
    session->Stop();
    EXPECT_FALSE(session->TakePointer().has_value());
}

TEST_F(SessionTest, AShapeIsReportedOnceAndAgainFromARecoveredCapturer) {
    StartPastBurst(SessionOptions{}, Pixels(1));
    tp::QueueFrame(Pixels(1), 0);
    QueueShape(POINT{1, 0});
    session->NextFrame();
    std::optional<PointerReport> pointer = session->TakePointer();
    ASSERT_TRUE(pointer && pointer->shape);
    EXPECT_EQ(pointer->shape->width, 2);
    EXPECT_EQ(pointer->shape->hotspotX, 1);
    EXPECT_EQ(pointer->shape->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 128}));
    EXPECT_FALSE(session->TakePointer()->shape.has_value()) << "unchanged since the last call";

    // Lost and set up again: the new capturer numbers its shapes afresh.
    {
        auto platform = session->PlatformLock();
        // One more than the acquisitions made so far, so the loss meets the next NextFrame.
        tp::FailAt(tp::Op::AcquireNextFrame, DXGI_ERROR_ACCESS_LOST,
                   static_cast<int>(tp::Calls(tp::Op::AcquireNextFrame).size()) + 1, true);
        tp::QueueFrame(Pixels(1), 1);
        QueueShape(POINT{0, 0});
    }
    EXPECT_FALSE(session->NextFrame().has_value());
    std::optional<SessionFrame> recovered;
    Eventually([&] { return (recovered = session->NextFrame()).has_value(); });
    ASSERT_TRUE(recovered.has_value());
    pointer = session->TakePointer();
    ASSERT_TRUE(pointer && pointer->shape);
    // Both shapes have the same pixels, so the hotspot, 1 before and 0 now, tells the new one from
    // the old.
    EXPECT_EQ(pointer->shape->hotspotX, 0);
}
