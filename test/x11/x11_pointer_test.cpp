// The pointer as frames report it on Xvfb: its shape from XFixes, handed
// out in DXGI's colour form, and a move over a still screen ending the
// wait as a frame without a desktop update.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "manual_capture.h"
#include "platform/x11/x11_pointer.h"
#include "x11_test_support.h"

namespace {

class Pointer : public CaptureOnOwnServer {
protected:
    // The next frame, held; its description in info_.
    void Acquire() {
        info_ = DXGI_OUTDUPL_FRAME_INFO{};
        ASSERT_EQ(capture_.Acquire(3000, &info_), S_OK);
    }
    std::vector<uint8_t> Shape(DXGI_OUTDUPL_POINTER_SHAPE_INFO* shape) {
        std::vector<uint8_t> bytes(info_.PointerShapeBufferSize);
        UINT required = 0;
        EXPECT_EQ(capture_.duplication()->GetFramePointerShape(static_cast<UINT>(bytes.size()), bytes.data(),
                                                                &required, shape),
                  S_OK);
        EXPECT_EQ(required, bytes.size());
        return bytes;
    }

    DXGI_OUTDUPL_FRAME_INFO info_{};
};

TEST_F(Pointer, AMoveOverAStillScreenIsAFrameWithoutADesktopUpdate) {
    Acquire();
    EXPECT_NE(info_.LastPresentTime.QuadPart, 0);
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
    EXPECT_EQ(capture_.Acquire(100), DXGI_ERROR_WAIT_TIMEOUT) << "nothing moved";

    MovePointer(server_->display(), 321, 123);
    Acquire();
    EXPECT_EQ(info_.LastPresentTime.QuadPart, 0);
    EXPECT_EQ(info_.TotalMetadataBufferSize, 0u);
    EXPECT_NE(info_.LastMouseUpdateTime.QuadPart, 0);
    EXPECT_EQ(info_.PointerPosition.Position.x, 321);
    EXPECT_EQ(info_.PointerPosition.Position.y, 123);
    EXPECT_TRUE(info_.PointerPosition.Visible);
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);

    // Damage alone: the position stands, with no mouse update.
    PaintRect(server_->display(), 0, 0, 8, 8, XPainter::Rgb{1, 2, 3});
    Acquire();
    EXPECT_NE(info_.LastPresentTime.QuadPart, 0);
    EXPECT_EQ(info_.LastMouseUpdateTime.QuadPart, 0);
    EXPECT_EQ(info_.PointerPosition.Position.x, 321);
    EXPECT_TRUE(info_.PointerPosition.Visible);
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
}

// Times this thread has gone to sleep, as the kernel counts them.
long SleepsOfThisThread() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// With raw motion from X Input 2 (Xvfb has it), a still screen and a still
// pointer cost no polling: a long wait sleeps once or so, where polling
// the pointer every 10 ms would wake some 60 times.
TEST_F(Pointer, AWaitOnAStillScreenWithAStillPointerDoesNotWakeToPoll) {
    Acquire();
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
    ASSERT_EQ(capture_.Acquire(50), DXGI_ERROR_WAIT_TIMEOUT);  // the heartbeat's first query answered
    const long before = SleepsOfThisThread();
    ASSERT_GE(before, 0);
    EXPECT_EQ(capture_.Acquire(600), DXGI_ERROR_WAIT_TIMEOUT);
    EXPECT_LE(SleepsOfThisThread() - before, 4);
}

// A move of a pointing device (XTEST's, as a mouse's) ends the wait with
// the new position, found through the server's raw motion event.
TEST_F(Pointer, ADeviceMoveEndsTheWaitWithItsPosition) {
    Acquire();
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
    std::unique_ptr<XPainter> painter = PainterOn(server_->display());
    ASSERT_TRUE(painter);
    for (const POINT& to : {POINT{40, 30}, POINT{400, 300}, POINT{7, 5}}) {
        SCOPED_TRACE(testing::Message() << "to " << to.x << ", " << to.y);
        ASSERT_TRUE(painter->MovePointerAsDevice(to.x, to.y)) << "XTEST";
        std::string error;
        ASSERT_TRUE(painter->Sync(&error)) << error;
        Acquire();
        EXPECT_EQ(info_.LastPresentTime.QuadPart, 0);
        EXPECT_NE(info_.LastMouseUpdateTime.QuadPart, 0);
        EXPECT_EQ(info_.PointerPosition.Position.x, to.x);
        EXPECT_EQ(info_.PointerPosition.Position.y, to.y);
        ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
    }
}

TEST_F(Pointer, ANewCursorArrivesOnceAsStraightAlphaBgra) {
    Acquire();
    EXPECT_GT(info_.PointerShapeBufferSize, 0u) << "the first frame brings the shape there is";
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);

    std::unique_ptr<XPainter> painter = PainterOn(server_->display());
    ASSERT_TRUE(painter);
    std::string error;
    painter->SetRootCursor(34, XPainter::Rgb{255, 0, 0}, XPainter::Rgb{0, 0, 255});  // the crosshair
    ASSERT_TRUE(painter->Sync(&error)) << error;
    Acquire();
    ASSERT_GT(info_.PointerShapeBufferSize, 0u);
    EXPECT_NE(info_.LastMouseUpdateTime.QuadPart, 0);

    UINT required = 0;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shape{};
    uint8_t tooSmall[4];
    EXPECT_EQ(capture_.duplication()->GetFramePointerShape(sizeof(tooSmall), tooSmall, &required, &shape),
              DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(required, info_.PointerShapeBufferSize);
    const std::vector<uint8_t> bgra = Shape(&shape);
    EXPECT_EQ(shape.Type, static_cast<UINT>(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR));
    ASSERT_GT(shape.Width, 0u);
    EXPECT_EQ(shape.Pitch, shape.Width * 4);
    EXPECT_EQ(bgra.size(), static_cast<size_t>(shape.Pitch) * shape.Height);
    EXPECT_LT(static_cast<UINT>(shape.HotSpot.x), shape.Width);
    EXPECT_LT(static_cast<UINT>(shape.HotSpot.y), shape.Height);
    // A glyph cursor is opaque red on opaque blue around a clear field.
    std::set<std::vector<int>> seen;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        if (bgra[i + 3] == 0) continue;
        seen.insert({bgra[i], bgra[i + 1], bgra[i + 2], bgra[i + 3]});
    }
    const std::set<std::vector<int>> expected = {{0, 0, 255, 255}, {255, 0, 0, 255}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);

    PaintRect(server_->display(), 0, 0, 8, 8, XPainter::Rgb{1, 2, 3});
    Acquire();
    EXPECT_EQ(info_.PointerShapeBufferSize, 0u) << "unchanged since the last frame";
    ASSERT_EQ(capture_.ReleaseFrame(), S_OK);
}

TEST(CursorImage, PremultipliedArgbBecomesStraightAlphaBgra) {
    struct Case {
        uint32_t argb;
        uint8_t b, g, r, a;
    };
    const Case cases[] = {
        {0xFF123456, 0x56, 0x34, 0x12, 0xFF},  // opaque: as it is
        {0x80402010, 0x20, 0x40, 0x80, 0x80},  // half: each channel doubled, rounded
        {0x01010101, 0xFF, 0xFF, 0xFF, 0x01},
        {0x00000000, 0, 0, 0, 0},              // clear
        {0x00FFFFFF, 0, 0, 0, 0},              // clear, whatever the colour says
        {0x10FF0000, 0, 0, 0xFF, 0x10},        // a channel above its alpha saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.argb);
        uint8_t bgra[4] = {};
        X11StraightBgra(&c.argb, 1, bgra);
        EXPECT_EQ(bgra[0], c.b);
        EXPECT_EQ(bgra[1], c.g);
        EXPECT_EQ(bgra[2], c.r);
        EXPECT_EQ(bgra[3], c.a);
    }
}

}  // namespace
