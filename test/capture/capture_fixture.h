#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture/dxgi_capturer.h"
#include "test/support/captured_log.h"
#include "test/support/test_platform.h"

namespace tp = test_platform;

// Fresh test platform, a capturer, and the lines it logs.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        tp::Reset();
        capturer = std::make_unique<DXGICapturer>();
    }

    void TearDown() override { capturer.reset(); }

    // Starts a new scenario inside one test (for tables of cases).
    void Restart() {
        capturer.reset();
        tp::Reset();
        log.Take();
        capturer = std::make_unique<DXGICapturer>();
    }

    // The lines logged since the last call, without their newlines.
    std::vector<std::string> TakeLines() { return log.Take(); }

    // Destroys the capturer and checks that every reference handed out was
    // released exactly once and nothing was used after its release.
    void DestroyAndExpectAllReleased() {
        capturer.reset();
        EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{}));
        EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{});
        EXPECT_EQ(tp::UsesAfterRelease(), std::vector<std::string>{});
    }

    // One adapter with one output of `width` x `height` at the origin.
    static void SingleOutput(UINT width, UINT height, UINT imageWidth = 0, UINT imageHeight = 0,
                             UINT rowPitch = 0) {
        int a = tp::AddAdapter(L"Adapter");
        tp::AddOutput(a, RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}, width, height,
                      imageWidth, imageHeight, rowPitch);
    }

    CapturedLog log;
    std::unique_ptr<DXGICapturer> capturer;
};

inline void PrintTo(const RowSpan& span, std::ostream* os) { *os << "[" << span.top << "," << span.bottom << ")"; }

// Prefix that every capturer line carries.
inline std::string Line(const std::string& text) { return "[DXGICapturer] " + text; }
