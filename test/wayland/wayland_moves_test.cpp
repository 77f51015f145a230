// Moves on a headless sway: a page the painter shows scrolled, as an
// application redraws it, is found as the move of the damaged output by a
// capturer over the Wayland provider told to report moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "sway_server.h"
#include "test/support/scrolled_page.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class MovesOnSway : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        SwayServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        sway_ = SwayServer::Start(options, &error);
        ASSERT_TRUE(sway_) << error;
        sway_->Export();
        painter_ = WaylandPainter::Start(sway_->socket(), 0, &error);
        ASSERT_TRUE(painter_) << error;
    }

    // Takes frames until one holds the page at row `top` (the compositor
    // may still be repainting what came before).
    ::testing::AssertionResult CaptureShowing(int top, FrameData& frame) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (capturer_.CaptureFrame(frame, 500) && frame.pixels.size() == size_t(kWidth) * kHeight * 4 &&
                ShowsPage(frame, top)) {
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "no frame showed the page at row " << top;
    }

    static bool ShowsPage(const FrameData& frame, int top) {
        uint8_t expected[4];
        for (int y = 0; y < kHeight; y += 7) {
            for (int x = 0; x < kWidth; x += 5) {
                PagePixel(x, y + top, expected);
                const uint8_t* got = &frame.pixels[(size_t(y) * kWidth + x) * 4];
                if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2]) return false;
            }
        }
        return true;
    }

    std::unique_ptr<SwayServer> sway_;
    std::unique_ptr<WaylandPainter> painter_;
    DXGICapturer capturer_;
};

}  // namespace

TEST_F(MovesOnSway, AScrolledPageIsFoundAsItsMove) {
    ASSERT_TRUE(capturer_.Initialize(0));
    capturer_.ReportMoves(true);
    FrameData frame;
    int top = 400;
    ASSERT_TRUE(painter_->Paint("page " + std::to_string(top)));
    ASSERT_TRUE(CaptureShowing(top, frame));
    for (const int dy : {40, -40}) {
        SCOPED_TRACE(dy);
        top += dy;
        ASSERT_TRUE(painter_->Paint("page " + std::to_string(top)));
        // A copy asked for before the paint may still bring the picture
        // before it, unchanged, with no moves.
        ASSERT_TRUE(CaptureShowing(top, frame));
        EXPECT_EQ(frame.moves,
                  (std::vector<MoveRect>{{0, std::max(dy, 0), 0, std::max(-dy, 0), kWidth, kHeight - 40}}));
    }
}
