// Loss of the duplication on Xvfb: the server going away, and RandR
// switching the output off or resizing the screen. Each test starts a
// server of its own, as it breaks or reshapes it.

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>

#include "capture/dxgi_capturer.h"
#include "manual_capture.h"
#include "x11_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Open descriptors of this process: a capturer that has let go of
// everything has closed its X connection.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST(AccessLost, ServerGoneReleasesEverythingUntilSetUpOnANewServer) {
    DisplayEnvironment environment;
    std::unique_ptr<XvfbServer> server = StartServer({});
    ASSERT_TRUE(server);
    server->Export();
    const int descriptors = OpenDescriptors();

    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    const FrameData kept = frame;

    server->Kill();
    const auto before = Clock::now();
    EXPECT_FALSE(capturer.CaptureFrame(frame, 3000));
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the connection is closed";
    EXPECT_FALSE(capturer.CaptureFrame(frame, 3000));
    EXPECT_FALSE(capturer.CaptureFrame(frame, 3000));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2)) << "a lost capture does not wait";
    EXPECT_EQ(frame.pixels, kept.pixels);
    EXPECT_EQ(frame.timestamp, kept.timestamp);

    std::unique_ptr<XvfbServer> restarted = StartServer({});
    ASSERT_TRUE(restarted);
    restarted->Export();
    PaintPattern(restarted->display(), 9);
    ASSERT_TRUE(capturer.Initialize(0));
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    EXPECT_TRUE(ShowsPattern(frame, 9));
}

TEST(AccessLost, RandrChangesOfTheOutputLoseItAndANewSetUpSeesTheNewShape) {
    DisplayEnvironment environment;
    std::unique_ptr<XvfbServer> server = StartServer({});
    ASSERT_TRUE(server);
    server->Export();
    const std::string& display = server->display();
    const int descriptors = OpenDescriptors();

    struct Step {
        const char* change;  // xrandr arguments
        bool loses;          // whether the capture's rectangle changes
        int width, height;   // of the set-up after the change
    };
    // Xvfb keeps its first size as the largest one; "--fb" with "--off"
    // keeps xrandr from shrinking the screen to nothing.
    const Step steps[] = {
        {"--output screen --off --fb 1920x1080", true, 1920, 1080},  // the monitor goes: the root window is left
        {"--fb 1280x720", true, 1280, 720},
        {"--fb 1920x1080", true, 1920, 1080},
        // A monitor of the root window's size appears: the picture stays.
        {"--output screen --auto", false, 1920, 1080},
    };

    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Initialize(0));
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    int seed = 20;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_TRUE(RunOnDisplay(display, std::string("xrandr ") + step.change));
        PaintPattern(display, ++seed);
        if (!step.loses) {
            ASSERT_TRUE(capturer.CaptureFrame(frame, 3000));
            EXPECT_TRUE(ShowsPattern(frame, seed));
            continue;
        }
        EXPECT_FALSE(capturer.CaptureFrame(frame, 3000));
        EXPECT_EQ(OpenDescriptors(), descriptors) << "the lost capture released everything";
        EXPECT_FALSE(capturer.CaptureFrame(frame, 0));

        ASSERT_TRUE(capturer.Initialize(0));
        EXPECT_EQ(capturer.width, step.width);
        EXPECT_EQ(capturer.height, step.height);
        ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
        EXPECT_TRUE(ShowsPattern(frame, seed));
    }
}

// The exact results at the provider's interfaces when the server goes away
// between the acquisition and the copy: the copy fails and the next
// acquisition reports the loss, with shared memory and without.
TEST(AccessLost, ServerGoneBetweenAcquisitionAndCopy) {
    DisplayEnvironment environment;
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "with MIT-SHM" : "without MIT-SHM");
        XvfbServer::Options options;
        options.shm = shm;
        std::unique_ptr<XvfbServer> server = StartServer(options);
        ASSERT_TRUE(server);
        server->Export();
        ManualCapture capture;
        ASSERT_EQ(capture.SetUp(), S_OK);
        ASSERT_EQ(capture.Acquire(0), S_OK);

        server->Kill();
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_LT(capture.CopyAndMap(&mapped), 0);
        EXPECT_EQ(capture.ReleaseFrame(), S_OK);
        EXPECT_EQ(capture.Acquire(3000), DXGI_ERROR_ACCESS_LOST);
        EXPECT_EQ(capture.Acquire(3000), DXGI_ERROR_ACCESS_LOST);
    }
}

// A copy made after the screen shrank, before the duplication has read the
// news, fails without giving up shared memory; the next acquisition
// reports the loss.
TEST(AccessLost, CopyAfterTheScreenShrankFailsAndTheLossFollows) {
    DisplayEnvironment environment;
    std::unique_ptr<XvfbServer> server = StartServer({});
    ASSERT_TRUE(server);
    server->Export();
    ASSERT_TRUE(RunOnDisplay(server->display(), "xrandr --output screen --off --fb 1920x1080"));
    ManualCapture capture;
    ASSERT_EQ(capture.SetUp(), S_OK);  // the whole root window
    ASSERT_TRUE(capture.staging()->usesSharedMemory());
    ASSERT_EQ(capture.Acquire(0), S_OK);

    ASSERT_TRUE(RunOnDisplay(server->display(), "xrandr --fb 1280x720"));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_LT(capture.CopyAndMap(&mapped), 0);
    EXPECT_TRUE(capture.staging()->usesSharedMemory());
    EXPECT_EQ(capture.ReleaseFrame(), S_OK);
    EXPECT_EQ(capture.Acquire(3000), DXGI_ERROR_ACCESS_LOST);
}

}  // namespace
