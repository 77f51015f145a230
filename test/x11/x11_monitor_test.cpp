// Several RandR monitors on one X screen (Xvfb with two monitors added by
// xrandr --setmonitor): the outputs, capture of one monitor's part of the
// root window, and damage that only counts inside it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "capture/dxgi_capturer.h"
#include "common/com_ref.h"
#include "manual_capture.h"
#include "platform/dxgi.h"
#include "x11_test_support.h"

namespace {

// Starts one Xvfb server for the whole suite and adds a left and a right monitor, each half of the
// screen, beside the server's own full-size one. Before each test body the fixture exports that
// server's display, and the tests then list outputs, capture, or hold frames by hand. Most
// expected numbers turn on x = 960, where the left monitor ends and the right one begins. The
// server is shared, so what one test leaves on it can meet the next.
class TwoMonitors : public ::testing::Test {
protected:
    // A failed start leaves server_ null and returns before display() is called on it; SetUp then
    // fails each test instead of crashing.
    static void SetUpTestSuite() {
        server_ = StartServer({}).release();
        if (server_ == nullptr) return;
        const std::string& d = server_->display();
        // The geometry is pixels/millimetres for width and height, then the offset in the root
        // window; "none" ties the monitor to no RandR output. The left one covers columns 0 to
        // 959, the right one 960 to 1919.
        EXPECT_TRUE(RunOnDisplay(d, "xrandr --setmonitor left 960/254x1080/286+0+0 none"));
        EXPECT_TRUE(RunOnDisplay(d, "xrandr --setmonitor right 960/254x1080/286+960+0 none"));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so display() never meets a
        // null server.
        ASSERT_NE(server_, nullptr);
        server_->Export();
    }
    const std::string& display() const { return server_->display(); }

    // Owned by the suite: taken out of its unique_ptr in SetUpTestSuite and deleted in
    // TearDownTestSuite, so no single test may delete it.
    static XvfbServer* server_;
    DisplayEnvironment environment_;
};

XvfbServer* TwoMonitors::server_ = nullptr;

TEST_F(TwoMonitors, OutputsAreTheActiveMonitorsInTheServersOrder) {
    IDXGIFactory1* rawFactory = nullptr;
    ASSERT_GE(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&rawFactory)), 0);
    ComRef<IDXGIFactory1> factory(rawFactory);
    IDXGIAdapter1* rawAdapter = nullptr;
    ASSERT_GE(factory->EnumAdapters1(0, &rawAdapter), 0);
    ComRef<IDXGIAdapter1> adapter(rawAdapter);

    // Right and bottom are exclusive: the right monitor starts at 960 and is 960 wide, so it ends
    // at 1920. The server's own monitor comes last and overlaps both others.
    const RECT expected[] = {{0, 0, 960, 1080}, {960, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    const wchar_t* names[] = {L"left", L"right", L"screen"};  // Xvfb's own monitor is "screen"
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        IDXGIOutput* rawOutput = nullptr;
        ASSERT_GE(adapter->EnumOutputs(i, &rawOutput), 0);
        ComRef<IDXGIOutput> output(rawOutput);
        DXGI_OUTPUT_DESC desc{};
        ASSERT_GE(output->GetDesc(&desc), 0);
        EXPECT_EQ(desc.DesktopCoordinates.left, expected[i].left);
        EXPECT_EQ(desc.DesktopCoordinates.top, expected[i].top);
        EXPECT_EQ(desc.DesktopCoordinates.right, expected[i].right);
        EXPECT_EQ(desc.DesktopCoordinates.bottom, expected[i].bottom);
        EXPECT_STREQ(desc.DeviceName, names[i]);
        EXPECT_EQ(desc.Rotation, DXGI_MODE_ROTATION_IDENTITY);
        EXPECT_TRUE(desc.AttachedToDesktop);
    }
    // Three monitors take indexes 0 to 2, so 3 is the first past the end; the pointer has to stay
    // null.
    IDXGIOutput* past = nullptr;
    EXPECT_EQ(adapter->EnumOutputs(3, &past), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(past, nullptr);
}

// The desktop's scale is its Xft.dpi, as xrdb sets it; every monitor has it.
TEST_F(TwoMonitors, EveryDisplaysScaleIsTheDesktopsXftDpi) {
    struct Case {
        const char* resources;
        double scale;
    };
    // The scale is the dpi over 96: 144 / 96 = 1.5 and 120 / 96 = 1.25. A dpi of 192.4 has to give
    // exactly 2.0, not 2.004, so its fraction must not reach the scale. A missing or unreadable
    // dpi counts as 1.0.
    const Case cases[] = {
        {"Xft.dpi: 144\n", 1.5},
        {"Xft.antialias: 1\nXft.dpi: 120\nXft.hinting: 1\n", 1.25},
        {"Xft.dpi: 192.4\n", 2.0},
        {"Xcursor.size: 24\n", 1.0},
        {"Xft.dpi: large\n", 1.0},
    };
    const std::string file = ::testing::TempDir() + "/qm-x11-resources";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resources);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before xrdb reads it.
        std::ofstream(file) << c.resources;
        // -load replaces all resources where -merge would add to them; otherwise the 192.4 of the
        // third case would still hold in the fourth, which names no dpi.
        ASSERT_TRUE(RunOnDisplay(display(), "xrdb -nocpp -load " + file));
        const std::vector<DisplayInfo> displays = DXGICapturer::ListDisplays();
        ASSERT_EQ(displays.size(), 3u);
        for (const DisplayInfo& d : displays) EXPECT_DOUBLE_EQ(d.scale, c.scale) << d.name;
    }
    EXPECT_TRUE(RunOnDisplay(display(), "xrdb -remove"));
    std::remove(file.c_str());
    for (const DisplayInfo& d : DXGICapturer::ListDisplays()) EXPECT_DOUBLE_EQ(d.scale, 1.0) << "no resources";
}

TEST_F(TwoMonitors, CaptureAtAPositionReadsThatMonitorsPartOfTheRootWindow) {
    PaintPattern(display(), 4);
    DXGICapturer capturer;
    // The point lies in the right monitor and in the full-size one too; the width of 960 below
    // tells that the right one was chosen.
    ASSERT_TRUE(capturer.InitializeAtPosition(1000, 500));
    EXPECT_EQ(capturer.width, 960);
    EXPECT_EQ(capturer.height, 1080);
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    // The frame's first pixel is the root window's pixel (960, 0), so the pattern is compared from
    // that offset.
    EXPECT_TRUE(ShowsPattern(frame, 4, 960, 0));
}

TEST_F(TwoMonitors, OnlyDamageTouchingTheOutputMakesAFrame) {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.InitializeAtPosition(1000, 500));  // the right monitor, from x = 960
    FrameData frame;
    // Takes the picture that is there at the start, so that the captures below can succeed only
    // through new damage.
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));

    struct Paint {
        int x, y, w, h;
        bool makesFrame;
    };
    const Paint paints[] = {
        {0, 500, 100, 100, false},   // well inside the left monitor
        {900, 0, 60, 10, false},     // ends exactly at the right monitor's left edge
        {900, 0, 61, 10, true},      // its last column is the right monitor's first
        {1919, 1079, 1, 1, true},    // the right monitor's last pixel
        {0, 0, 959, 1080, false},
    };
    for (const Paint& p : paints) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " " << p.w << "x" << p.h);
        PaintRect(display(), p.x, p.y, p.w, p.h, XPainter::Rgb{0, 128, 255});
        // Where a frame is due, 3000 ms is only an upper limit; where none is due the whole wait
        // has to run out, so it is short.
        EXPECT_EQ(capturer.CaptureFrame(frame, p.makesFrame ? 3000 : 100), p.makesFrame);
    }
}

// The right monitor's frames: dirty rectangles in its own coordinates, and
// the pointer relative to its top-left corner, visible only on it.
TEST_F(TwoMonitors, DamageAndPointerAreInTheOutputsCoordinates) {
    ManualCapture capture;
    ASSERT_EQ(capture.SetUp(1), S_OK);
    ASSERT_EQ(capture.Acquire(0), S_OK);
    ASSERT_EQ(capture.ReleaseFrame(), S_OK);

    // Covers columns 900 to 999, of which 960 to 999 are on the right monitor: 0 to 40 in its own
    // coordinates, with rows 10 to 15 unchanged.
    PaintRect(display(), 900, 10, 100, 5, XPainter::Rgb{255, 0, 0});  // across both monitors
    DXGI_OUTDUPL_FRAME_INFO info{};
    ASSERT_EQ(capture.Acquire(3000, &info), S_OK);
    // Room for exactly one RECT means one dirty rectangle and no move rectangles, so the single
    // RECT below is a large enough buffer.
    ASSERT_EQ(info.TotalMetadataBufferSize, sizeof(RECT));
    RECT dirty{};
    UINT required = 0;
    ASSERT_EQ(capture.duplication()->GetFrameDirtyRects(sizeof(dirty), &dirty, &required), S_OK);
    EXPECT_EQ(dirty.left, 0);
    EXPECT_EQ(dirty.top, 10);
    EXPECT_EQ(dirty.right, 40);
    EXPECT_EQ(dirty.bottom, 15);
    ASSERT_EQ(capture.ReleaseFrame(), S_OK);

    struct Place {
        int x, y;
        bool visible;
    };
    // Each place differs from the one before, so each gives a move to report. At x = 100 the
    // position is 100 - 960 = -860 and the pointer is not visible, yet the move still ends the
    // wait.
    const Place places[] = {{1000, 20, true}, {100, 50, false}, {1919, 1079, true}};
    for (const Place& place : places) {
        SCOPED_TRACE(::testing::Message() << place.x << "," << place.y);
        MovePointer(display(), place.x, place.y);
        ASSERT_EQ(capture.Acquire(3000, &info), S_OK);
        EXPECT_EQ(info.LastPresentTime.QuadPart, 0) << "the pointer alone";
        EXPECT_NE(info.LastMouseUpdateTime.QuadPart, 0);
        EXPECT_EQ(info.PointerPosition.Position.x, place.x - 960);
        EXPECT_EQ(info.PointerPosition.Position.y, place.y);
        EXPECT_EQ(info.PointerPosition.Visible != 0, place.visible);
        // A held frame has to be released before the next one can be acquired.
        ASSERT_EQ(capture.ReleaseFrame(), S_OK);
    }
}

}  // namespace
