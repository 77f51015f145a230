// Duplications of two RandR monitors of one X screen (an Xvfb split in two
// halves by xrandr --setmonitor) sharing one image of the screen's changed
// rows: every copy shows its monitor exactly, whatever the order of paints
// and frame steps on the two, and rows changed on both halves are asked of
// the server once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "manual_capture.h"
#include "platform/dxgi.h"
#include "platform/x11/x11_screen_capture.h"
#include "x11_test_support.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 256;
constexpr int kHalf = kWidth / 2;
constexpr int kSeed = 12;

struct Area {
    int x, y, w, h;
};

// The screen as the test painted it, B, G, R a pixel.
class ScreenModel {
public:
    ScreenModel() : pixels_(static_cast<size_t>(kWidth) * kHeight * 3) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) Set(x, y, XPainter::PatternPixel(x, y, kSeed));
        }
    }
    void Fill(const Area& a, XPainter::Rgb colour) {
        for (int y = a.y; y < a.y + a.h; ++y) {
            for (int x = a.x; x < a.x + a.w; ++x) Set(x, y, colour);
        }
    }
    // Whether `image` (B, G, R, A rows of `pitch` bytes) shows the model's
    // part at `left`, `width` columns wide; names the first wrong pixel.
    ::testing::AssertionResult Shows(const std::vector<uint8_t>& image, size_t pitch, int left, int width) const {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* got = &image[y * pitch + x * 4];
                const uint8_t* want = &pixels_[(static_cast<size_t>(y) * kWidth + left + x) * 3];
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") of the monitor at "
                                                         << left << " is stale";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    void Set(int x, int y, XPainter::Rgb c) {
        uint8_t* p = &pixels_[(static_cast<size_t>(y) * kWidth + x) * 3];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    std::vector<uint8_t> pixels_;
};

// One monitor's duplication, stepped by hand, keeping what its last copy
// showed.
struct Monitor {
    ManualCapture capture;
    int left = 0;
    std::vector<uint8_t> shown;
    size_t pitch = 0;
    bool held = false;

    HRESULT Acquire(UINT timeoutMs) {
        const HRESULT hr = capture.Acquire(timeoutMs);
        held = hr == S_OK;
        return hr;
    }
    void Copy() {
        ASSERT_TRUE(held);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(capture.CopyAndMap(&mapped), S_OK);
        // Rows of the monitor's width, packed: the mapping may be a part
        // of a wider image.
        pitch = static_cast<size_t>(kHalf) * 4;
        ASSERT_GE(mapped.RowPitch, pitch);
        const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
        shown.resize(pitch * kHeight);
        for (int y = 0; y < kHeight; ++y) std::copy_n(bytes + y * mapped.RowPitch, pitch, &shown[y * pitch]);
        capture.Unmap();
    }
    void Release() {
        ASSERT_TRUE(held);
        held = false;
        ASSERT_EQ(capture.ReleaseFrame(), S_OK);
    }
    // Takes frames until none comes: then nothing it was told of is left
    // to copy, and what it shows must be the screen.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            const HRESULT hr = Acquire(i == 0 ? 200 : 100);
            if (hr == DXGI_ERROR_WAIT_TIMEOUT) return;
            ASSERT_EQ(hr, S_OK);
            Copy();
            Release();
        }
        FAIL() << "frames kept coming on a still screen";
    }
};

class SharedScreenGrab : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        XvfbServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.shm = GetParam();
        server_ = StartServer(options);
        ASSERT_TRUE(server_);
        server_->Export();
        const std::string& d = server_->display();
        ASSERT_TRUE(RunOnDisplay(d, "xrandr --setmonitor left " + std::to_string(kHalf) + "/1x" +
                                        std::to_string(kHeight) + "/1+0+0 none"));
        ASSERT_TRUE(RunOnDisplay(d, "xrandr --setmonitor right " + std::to_string(kHalf) + "/1x" +
                                        std::to_string(kHeight) + "/1+" + std::to_string(kHalf) + "+0 none"));
        PaintPattern(d, kSeed);
        for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(Open(i));
    }
    void Open(int i) {
        monitors_[i] = std::make_unique<Monitor>();
        monitors_[i]->left = i * kHalf;
        ASSERT_EQ(monitors_[i]->capture.SetUp(i), S_OK);
        ASSERT_NO_FATAL_FAILURE(monitors_[i]->Settle());
        EXPECT_TRUE(Shows(i));
    }
    void Paint(const Area& a, XPainter::Rgb colour) {
        PaintRect(server_->display(), a.x, a.y, a.w, a.h, colour);
        model_.Fill(a, colour);
    }
    ::testing::AssertionResult Shows(int i) const {
        const Monitor& m = *monitors_[i];
        return model_.Shows(m.shown, m.pitch, m.left, kHalf);
    }

    DisplayEnvironment environment_;
    std::unique_ptr<XvfbServer> server_;  // before the monitors, which go first
    ScreenModel model_;
    std::unique_ptr<Monitor> monitors_[2];
};

// The steps of one order: paints on the left half, the right half or
// across both, and each monitor's acquisition, copy and release.
TEST_P(SharedScreenGrab, EveryOrderOfPaintsAndFrameStepsEndsExact) {
    struct Case {
        const char* name;
        // < > =: paint the left half, the right half, across both; A C F and
        // a c f: the left's and the right's acquisition, copy, release.
        const char* steps;
    };
    const Case cases[] = {
        {"both pending, left first", "<> ACF acf"},
        {"both pending, right first", "<> acf ACF"},
        {"right painted while left holds its frame", "< A > CF acf"},
        {"across painted between left's acquisition and copy", "= A = CF acf"},
        {"across painted after left's copy, before right's", "= ACF = acf"},
        {"across painted after right acquired, before its copy", "= ACF a = cf"},
        {"both frames held at once", "<> Aa Cc Ff"},
        {"paints between every step", "= A < C > F = a < c > f"},
        {"the same rows painted again and again", "= A = C = F = a = c = f"},
    };
    const Area left{30, 20, 100, 40}, right{kHalf + 50, 40, 120, 40}, across{kHalf - 60, 100, 150, 30};
    int paints = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s = c.steps; *s != '\0'; ++s) {
            Monitor& m = *monitors_[(*s >= 'a' && *s <= 'z') ? 1 : 0];
            ++paints;
            const XPainter::Rgb colour{static_cast<uint8_t>(paints * 37), static_cast<uint8_t>(255 - paints * 11),
                                       static_cast<uint8_t>(paints * 73)};
            switch (*s) {
                case '<': Paint(left, colour); break;
                case '>': Paint(right, colour); break;
                case '=': Paint(across, colour); break;
                case 'A': case 'a': ASSERT_EQ(m.Acquire(3000), S_OK) << "a frame for the paint"; break;
                case 'C': case 'c': ASSERT_NO_FATAL_FAILURE(m.Copy()); break;
                case 'F': case 'f': ASSERT_NO_FATAL_FAILURE(m.Release()); break;
                default: break;
            }
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "left" : "right");
            if (monitors_[i]->held) {
                ASSERT_NO_FATAL_FAILURE(monitors_[i]->Release());
            }
            ASSERT_NO_FATAL_FAILURE(monitors_[i]->Settle());
            EXPECT_TRUE(Shows(i));
        }
    }
}

// A frame's copy asks the server for the rows its frame needs; the other
// monitor's copy takes those it needs too from the shared image.
TEST_P(SharedScreenGrab, RowsChangedOnBothHalvesAreGrabbedOnce) {
    struct Case {
        const char* name;
        Area left, right;
        int64_t grabs;
    };
    const Case cases[] = {
        {"the same rows", {10, 30, 200, 50}, {kHalf + 10, 30, 200, 50}, 1},
        {"overlapping rows: the second reads only what the first did not", {10, 30, 200, 50},
         {kHalf + 10, 60, 200, 50}, 2},
        {"rows apart", {10, 10, 200, 40}, {kHalf + 10, 150, 200, 40}, 2},
    };
    int paints = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++paints;
        Paint(c.left, XPainter::Rgb{static_cast<uint8_t>(40 * paints), 200, 10});
        Paint(c.right, XPainter::Rgb{10, static_cast<uint8_t>(40 * paints), 200});
        const int64_t before = X11ScreenCapture::Grabs();
        for (int i = 0; i < 2; ++i) {
            Monitor& m = *monitors_[i];
            ASSERT_EQ(m.Acquire(3000), S_OK);
            ASSERT_NO_FATAL_FAILURE(m.Copy());
            ASSERT_NO_FATAL_FAILURE(m.Release());
            EXPECT_TRUE(Shows(i));
        }
        EXPECT_EQ(X11ScreenCapture::Grabs() - before, c.grabs);
    }
}

TEST_P(SharedScreenGrab, ClosingOneMonitorLeavesTheOtherStreaming) {
    monitors_[1].reset();
    const int64_t before = X11ScreenCapture::Grabs();
    Paint({20, 20, 80, 80}, XPainter::Rgb{250, 0, 250});
    Paint({kHalf - 40, 120, 80, 80}, XPainter::Rgb{0, 250, 250});
    ASSERT_NO_FATAL_FAILURE(monitors_[0]->Settle());
    EXPECT_TRUE(Shows(0));
    EXPECT_EQ(X11ScreenCapture::Grabs(), before) << "alone, it reads its rows itself";

    ASSERT_NO_FATAL_FAILURE(Open(1));
    Paint({kHalf - 40, 60, 80, 80}, XPainter::Rgb{90, 90, 250});
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(monitors_[i]->Settle());
        EXPECT_TRUE(Shows(i));
    }
    EXPECT_GT(X11ScreenCapture::Grabs(), before) << "shared again";
}

// Each monitor's frames taken on a thread of its own, as two workers'
// captures would, while the screen changes under both: the shared image is
// written by one copy at a time and never while the other maps it.
TEST_P(SharedScreenGrab, MonitorsStreamedOnTwoThreadsAtOnceEndExact) {
    std::atomic<bool> stop{false};
    auto stream = [&stop](Monitor* m) {
        while (!stop) {
            if (m->Acquire(20) != S_OK) continue;
            m->Copy();
            m->Release();
        }
    };
    std::thread left(stream, monitors_[0].get()), right(stream, monitors_[1].get());
    const Area areas[] = {{10, 10, 300, 60}, {kHalf - 100, 80, 200, 90}, {kHalf + 20, 150, 280, 100}};
    for (int i = 0; i < 60; ++i) {
        Paint(areas[i % 3], XPainter::Rgb{static_cast<uint8_t>(i * 41), static_cast<uint8_t>(i * 13), 77});
    }
    stop = true;
    left.join();
    right.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(monitors_[i]->Settle());
        EXPECT_TRUE(Shows(i)) << (i == 0 ? "left" : "right");
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, SharedScreenGrab, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SharedMemory" : "PlainImages";
                         });

}  // namespace
