// Frames that carry their damage: the dirty rectangles a frame reports and
// the staging texture that reads only the damaged rows must together give,
// frame after frame, exactly the picture a whole-screen image request
// gives.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "manual_capture.h"
#include "x11_test_support.h"

namespace {

// A painted rectangle by corner and size: it covers x to x + w - 1 and y to y + h - 1.
struct Painted {
    int x, y, w, h;
};

// The root window as one plain image request on a connection of its own
// reads it.
std::vector<uint8_t> WholeScreen(const std::string& display, int width, int height) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    std::vector<uint8_t> image;
    // Without a reply the image stays empty, which SameImage reports as a failure of its own.
    if (reply != nullptr) {
        const uint8_t* data = xcb_get_image_data(reply);
        // The data lies inside the reply, so it must be copied before the reply is freed.
        image.assign(data, data + xcb_get_image_data_length(reply));
    }
    std::free(reply);
    xcb_disconnect(c);
    return image;
}

// Takes the byte count that the frame info announced. A RECT has 16 bytes, so 48 bytes make three
// rectangles, and the call must report the same count back.
std::vector<RECT> DirtyRects(IDXGIOutputDuplication* duplication, UINT bytes) {
    std::vector<RECT> rects(bytes / sizeof(RECT));
    UINT required = 0;
    // A failure here does not stop the test. The rectangles then stay all zero and contain no
    // pixel, so Covers fails too if anything was painted.
    EXPECT_EQ(duplication->GetFrameDirtyRects(bytes, rects.data(), &required), S_OK);
    EXPECT_EQ(required, bytes);
    return rects;
}

// Whether every painted pixel lies in some dirty rectangle.
::testing::AssertionResult Covers(const std::vector<RECT>& dirty, const std::vector<Painted>& painted) {
    // Goes pixel by pixel because several dirty rectangles may cover a painted one only together.
    // Dirty area beyond what was painted is accepted.
    for (const Painted& p : painted) {
        for (int y = p.y; y < p.y + p.h; ++y) {
            for (int x = p.x; x < p.x + p.w; ++x) {
                bool inside = false;
                // The right and bottom edges are exclusive: a rectangle from 10 to 20 holds the
                // columns 10 to 19.
                for (const RECT& r : dirty) inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                if (!inside) return ::testing::AssertionFailure() << "painted pixel (" << x << "," << y << ") is not dirty";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameImage(const D3D11_MAPPED_SUBRESOURCE& mapped, const std::vector<uint8_t>& whole,
                                     int width, int height) {
    const size_t pitch = static_cast<size_t>(width) * 4;
    // Also keeps the comparison below from reading past the end of a short image.
    if (whole.size() < pitch * height) return ::testing::AssertionFailure() << "no whole-screen image";
    for (int y = 0; y < height; ++y) {
        // The mapped rows may be padded, so each row's start comes from RowPitch, while only the
        // width * 4 bytes of real pixels are compared: 2560 for a width of 640.
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * static_cast<size_t>(mapped.RowPitch);
        if (std::memcmp(row, whole.data() + y * pitch, pitch) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(DamagedRows, ARunOfSmallChangesGivesTheWholeScreensPictureEachFrame) {
    DisplayEnvironment environment;
    constexpr int kWidth = 640, kHeight = 480, kFrames = 120;
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "with MIT-SHM" : "without MIT-SHM");
        XvfbServer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.shm = shm;
        // Each pass has a server of its own. It is declared before the painter and the capture, so
        // it is destroyed after them.
        std::unique_ptr<XvfbServer> server = StartServer(options);
        ASSERT_TRUE(server);
        server->Export();
        std::unique_ptr<XPainter> painter = PainterOn(server->display());
        ASSERT_TRUE(painter);
        std::string error;
        painter->FillPattern(3);
        // Waits until the pattern is drawn, so that it belongs to the first frame and not to a
        // later one.
        ASSERT_TRUE(painter->Sync(&error)) << error;

        // One capture serves the whole run: rows that a frame does not read must still hold what
        // earlier frames left there.
        ManualCapture capture;
        ASSERT_EQ(capture.SetUp(), S_OK);
        // Makes sure that the pass takes the intended path; otherwise both passes could test the
        // same one unnoticed.
        ASSERT_EQ(capture.staging()->usesSharedMemory(), shm);
        // The fixed seed gives the same rectangles on every run and in both passes, so a failing
        // frame number can be reproduced.
        std::mt19937 random(12);
        for (int frame = 0; frame < kFrames; ++frame) {
            SCOPED_TRACE(frame);
            std::vector<Painted> painted;
            // Nothing is painted for frame 0, which comes without damage; each later frame gets
            // one to three rectangles.
            const int count = frame == 0 ? 0 : 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < count; ++i) {
                const int w = 1 + static_cast<int>(random() % 48), h = 1 + static_cast<int>(random() % 24);
                // The modulus keeps the rectangle on the screen: with w = 48, x is at most 591 and
                // the last painted column 638.
                const Painted p{static_cast<int>(random() % (kWidth - w)), static_cast<int>(random() % (kHeight - h)),
                                w, h};
                const uint32_t colour = static_cast<uint32_t>(random());
                painter->FillRect(p.x, p.y, p.w, p.h,
                                  XPainter::Rgb{static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                                static_cast<uint8_t>(colour >> 16)});
                painted.push_back(p);
            }
            // All rectangles of this round must be drawn before the frame is acquired, or some
            // could slip into the next one.
            ASSERT_TRUE(painter->Sync(&error)) << error;

            DXGI_OUTDUPL_FRAME_INFO info{};
            ASSERT_EQ(capture.Acquire(3000, &info), S_OK);
            // DXGI leaves this at zero when only the pointer changed, so a nonzero value marks a
            // new picture.
            EXPECT_NE(info.LastPresentTime.QuadPart, 0);
            ASSERT_GT(info.TotalMetadataBufferSize, 0u);
            const std::vector<RECT> dirty = DirtyRects(capture.duplication(), info.TotalMetadataBufferSize);
            EXPECT_TRUE(Covers(dirty, painted));
            D3D11_MAPPED_SUBRESOURCE mapped{};
            ASSERT_EQ(capture.CopyAndMap(&mapped), S_OK);
            if (frame == 0) {
                // The staging texture holds no earlier picture yet, so the first copy must read
                // every row.
                EXPECT_EQ(capture.staging()->rowsLastRead(), kHeight);
            } else {
                // At most three rectangles of at most 24 rows give 72 of the 480 rows, even if
                // none of them overlap.
                EXPECT_LE(capture.staging()->rowsLastRead(), 3 * 24) << "only the damaged rows are read";
            }
            // Nothing is painted between the copy and this second read, so both must show the same
            // picture.
            EXPECT_TRUE(SameImage(mapped, WholeScreen(server->display(), kWidth, kHeight), kWidth, kHeight));
            capture.Unmap();
            // A frame still held would make the next Acquire fail, so the run stops here if the
            // release does.
            ASSERT_EQ(capture.ReleaseFrame(), S_OK);
        }
    }
}

// Metadata that the caller's buffer cannot hold, and calls without a held
// frame, as DXGI answers them.
TEST(DamagedRows, DirtyAndMoveRectanglesAnswerLikeDxgi) {
    DisplayEnvironment environment;
    XvfbServer* server = SharedServer({});
    ASSERT_NE(server, nullptr);
    server->Export();
    ManualCapture capture;
    ASSERT_EQ(capture.SetUp(), S_OK);
    UINT required = 7;
    RECT rect{};
    // No frame has been acquired yet, so there is no metadata to ask for, although the buffer is
    // large enough.
    EXPECT_EQ(capture.duplication()->GetFrameDirtyRects(sizeof(rect), &rect, &required), DXGI_ERROR_INVALID_CALL);

    DXGI_OUTDUPL_FRAME_INFO info{};
    ASSERT_EQ(capture.Acquire(0, &info), S_OK);
    EXPECT_EQ(info.TotalMetadataBufferSize, sizeof(RECT)) << "the first frame: the whole output";
    // A buffer that is too small must still yield the size needed, so that a caller can allocate
    // it and ask again.
    EXPECT_EQ(capture.duplication()->GetFrameDirtyRects(0, nullptr, &required), DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(required, sizeof(RECT));
    ASSERT_EQ(capture.duplication()->GetFrameDirtyRects(sizeof(rect), &rect, &required), S_OK);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1920);
    EXPECT_EQ(rect.bottom, 1080);
    DXGI_OUTDUPL_MOVE_RECT move{};
    // Having no moves is a success with a size of 0. The variable still holds the size of one RECT
    // from the call before, so the 0 must really have been written.
    EXPECT_EQ(capture.duplication()->GetFrameMoveRects(sizeof(move), &move, &required), S_OK);
    EXPECT_EQ(required, 0u);
    ASSERT_EQ(capture.ReleaseFrame(), S_OK);
}

}  // namespace
