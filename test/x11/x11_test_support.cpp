/*
 * Starts Xvfb servers, paints known pixels on them and compares captured frames with those pixels.
 * The painting helpers open a connection for one request and sync before it closes, so the server
 * has drawn it when they return. Both frame checks go through PixelsMatch, which takes a function
 * giving the wanted colour at a position. A server is either kept for the whole process, one per
 * set of options, or owned by the caller.
 */
#include "x11_test_support.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// Options with equal keys share a server: 640 by 256 at depth 24 with shared memory gives
// "640x256x24+shm". Extra arguments are appended in order, so the same ones in another order give
// another key.
std::string Key(const XvfbServer::Options& o) {
    std::string key = std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth) +
                      (o.shm ? "+shm" : "-shm");
    for (const std::string& arg : o.extraArgs) key += " " + arg;
    return key;
}

::testing::AssertionResult PixelsMatch(const FrameData& frame, int x0, int y0, int w, int h,
                                       XPainter::Rgb (*expected)(int x, int y, const void* context),
                                       const void* context) {
    // The exact size is checked first because the loop below indexes the pixels without further
    // bounds checks.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height * 4) {
        return ::testing::AssertionFailure() << "frame of " << frame.width << "x" << frame.height << " holds "
                                             << frame.pixels.size() << " bytes";
    }
    // An area of no width or height passes, as no pixel is then compared.
    if (x0 < 0 || y0 < 0 || x0 + w > frame.width || y0 + h > frame.height) {
        return ::testing::AssertionFailure() << "the area to check lies outside the frame";
    }
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            // Rows are packed, four bytes a pixel; the fourth byte is not compared.
            const uint8_t* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
            const XPainter::Rgb want = expected(x, y, context);
            if (p[0] != want.b || p[1] != want.g || p[2] != want.r) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << ") is B,G,R " << int{p[0]} << "," << int{p[1]} << ","
                       << int{p[2]} << ", expected " << int{want.b} << "," << int{want.g} << "," << int{want.r};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

XvfbServer* SharedServer(const XvfbServer::Options& options) {
    static std::map<std::string, std::unique_ptr<XvfbServer>> servers;
    // The first lookup inserts a null pointer. A failed start leaves it null, so the next call
    // with these options tries again. The map keeps ownership of what is returned.
    std::unique_ptr<XvfbServer>& server = servers[Key(options)];
    if (!server) server = StartServer(options);
    return server.get();
}

std::unique_ptr<XvfbServer> StartServer(const XvfbServer::Options& options) {
    std::string error;
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(options, &error);
    // This marks the test failed but does not end it, so callers must check for null.
    if (!server) ADD_FAILURE() << "cannot start Xvfb: " << error;
    return server;
}

std::unique_ptr<XPainter> PainterOn(const std::string& display) {
    std::string error;
    std::unique_ptr<XPainter> painter = XPainter::Connect(display, &error);
    if (!painter) ADD_FAILURE() << error;
    return painter;
}

void PaintPattern(const std::string& display, int seed) {
    std::unique_ptr<XPainter> painter = PainterOn(display);
    if (!painter) return;
    std::string error;
    // The result can be dropped: the painter remembers a failed fill until Sync reports it.
    painter->FillPattern(seed);
    EXPECT_TRUE(painter->Sync(&error)) << error;
}

void PaintRect(const std::string& display, int x, int y, int w, int h, XPainter::Rgb colour) {
    std::unique_ptr<XPainter> painter = PainterOn(display);
    if (!painter) return;
    std::string error;
    painter->FillRect(x, y, w, h, colour);
    EXPECT_TRUE(painter->Sync(&error)) << error;
}

void MovePointer(const std::string& display, int x, int y) {
    std::unique_ptr<XPainter> painter = PainterOn(display);
    if (!painter) return;
    std::string error;
    painter->MovePointer(x, y);
    EXPECT_TRUE(painter->Sync(&error)) << error;
}

::testing::AssertionResult ShowsPattern(const FrameData& frame, int seed, int originX, int originY) {
    // PixelsMatch takes a plain function pointer, which a capturing lambda cannot become, so the
    // values travel through the context pointer.
    struct Context {
        int seed, originX, originY;
    } context{seed, originX, originY};
    return PixelsMatch(
        frame, 0, 0, frame.width, frame.height,
        [](int x, int y, const void* c) {
            const Context& ctx = *static_cast<const Context*>(c);
            // With originX 320, the frame's pixel (0, 0) is compared with the pattern at root
            // column 320.
            return XPainter::PatternPixel(ctx.originX + x, ctx.originY + y, ctx.seed);
        },
        &context);
}

::testing::AssertionResult ShowsColour(const FrameData& frame, int x, int y, int w, int h, XPainter::Rgb colour) {
    return PixelsMatch(
        frame, x, y, w, h, [](int, int, const void* c) { return *static_cast<const XPainter::Rgb*>(c); }, &colour);
}

DisplayEnvironment::DisplayEnvironment() {
    const char* value = std::getenv("DISPLAY");
    // Kept apart from the value, so that an unset variable is not restored as an empty one.
    had_ = value != nullptr;
    if (had_) value_ = value;
}

DisplayEnvironment::~DisplayEnvironment() {
    if (had_) {
        // The final 1 lets this overwrite a value set in the meantime.
        setenv("DISPLAY", value_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}
