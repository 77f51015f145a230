#pragma once

#include <gtest/gtest.h>

#include <string>

#include "capture/frame_data.h"
#include "manual_capture.h"
#include "x_painter.h"
#include "xvfb_server.h"

// A server for the given options, started on first use and shared by every
// test of the process that asks for the same options; stopped at exit.
// Tests that change the server (RandR, kill) start their own instead.
XvfbServer* SharedServer(const XvfbServer::Options& options);

// Starts a server of its own for one test; failures are reported.
std::unique_ptr<XvfbServer> StartServer(const XvfbServer::Options& options);

// A painter on `display`, or a failed test.
std::unique_ptr<XPainter> PainterOn(const std::string& display);

// Whether every pixel of `frame` holds the B, G, R bytes of the known
// pattern of `seed`, read at root-window position (originX + x,
// originY + y); names the first wrong pixel otherwise.
::testing::AssertionResult ShowsPattern(const FrameData& frame, int seed, int originX = 0, int originY = 0);

// Whether the frame's rectangle (x, y, w, h) holds `colour` everywhere.
::testing::AssertionResult ShowsColour(const FrameData& frame, int x, int y, int w, int h, XPainter::Rgb colour);

// Paints and waits until the server has drawn it.
void PaintPattern(const std::string& display, int seed);
void PaintRect(const std::string& display, int x, int y, int w, int h, XPainter::Rgb colour);
// Moves the pointer and waits until the server has moved it.
void MovePointer(const std::string& display, int x, int y);

// DISPLAY as the test found it, restored when the object goes.
class DisplayEnvironment {
public:
    DisplayEnvironment();
    ~DisplayEnvironment();

private:
    bool had_;
    std::string value_;
};

// A server of the test's own, exported as DISPLAY, and a capture of it set
// up step by step (for tests that stop, grab or steer the server).
class CaptureOnOwnServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = StartServer({});
        ASSERT_TRUE(server_);
        server_->Export();
        ASSERT_EQ(capture_.SetUp(), S_OK);
    }

    DisplayEnvironment environment_;
    std::unique_ptr<XvfbServer> server_;  // before capture_, which goes first
    ManualCapture capture_;
};
