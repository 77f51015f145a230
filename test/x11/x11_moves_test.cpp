// Moves on Xvfb: a page painted scrolled, as an application redraws it, is
// found as a move of the damaged rectangle, exact, by a capturer told to
// report moves.

#include <gtest/gtest.h>

#include <vector>

#include "capture/dxgi_capturer.h"
#include "test/support/scrolled_page.h"
#include "x11_test_support.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class MovesOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        XvfbServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        server_ = StartServer(options);
        ASSERT_TRUE(server_);
        server_->Export();
        painter_ = PainterOn(server_->display());
        ASSERT_TRUE(painter_);
    }

    // Paints the view of the page at (x, y) and waits until the server has it.
    void PaintView(int x, int y) {
        const std::vector<uint8_t> view = PageView(kWidth, kHeight, x, y);
        std::string error;
        ASSERT_TRUE(painter_->PutBgra(0, 0, kWidth, kHeight, view.data()));
        ASSERT_TRUE(painter_->Sync(&error)) << error;
    }

    DisplayEnvironment environment_;
    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<XPainter> painter_;
};

}  // namespace

TEST_F(MovesOnXvfb, AScrolledPageIsFoundAsItsMove) {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));
    capturer.ReportMoves(true);
    PaintView(0, 400);
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
    const struct {
        int dx, dy;
        MoveRect move;
    } steps[] = {
        {0, 40, {0, 40, 0, 0, kWidth, kHeight - 40}},
        {0, -40, {0, 0, 0, 40, kWidth, kHeight - 40}},
        {40, 0, {40, 0, 0, 0, kWidth - 40, kHeight}},
    };
    int x = 0, y = 400;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.dx) + "," + std::to_string(step.dy));
        x += step.dx;
        y += step.dy;
        PaintView(x, y);
        ASSERT_TRUE(capturer.CaptureFrame(frame, 2000));
        std::vector<uint8_t> expected = PageView(kWidth, kHeight, x, y);
        for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0;  // the X server's fourth byte
        ASSERT_EQ(frame.pixels, expected);
        EXPECT_EQ(frame.moves, std::vector<MoveRect>{step.move});
    }
}
