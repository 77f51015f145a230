// The pointer: position and visibility from each frame's information, and
// its shape, of each of the three types, as straight-alpha RGBA.

#include <cstdint>
#include <functional>
#include <string>

#include "capture/pointer_shape_conversion.h"
#include "capture_fixture.h"

namespace {

// Gives each test a capturer on a 4 x 4 output that has already delivered one full frame. Later
// frames can then show what they change in `kept` and what they leave as it was.
class PointerTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        SingleOutput(4, 4);
        ASSERT_TRUE(capturer->Initialize(0));
        TakeLines();
        tp::QueueFrame(picture, 1);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    }

    // Delivers a frame without a desktop update that carries `script`'s pointer.
    void PointerFrame(const std::function<void()>& script) {
        // Queued before the script runs and captured after it, so that what the script sets
        // belongs to this frame.
        tp::QueueFrame(picture, 0);
        script();
        // A failed assertion returns from this helper only; the calling test goes on with its own
        // checks.
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
    }

    const std::vector<uint8_t> picture = tp::PatternPixels(4, 4, 1);
    FrameData kept;
};

// One character per pixel: K opaque black, W opaque white, . transparent.
std::vector<std::string> Art(const PointerShape& shape) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < shape.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < shape.width; ++x) {
            const uint8_t* p = &shape.rgba[(static_cast<size_t>(y) * shape.width + x) * 4];
            // Tested first: with alpha 0 the colour bytes do not count.
            if (p[3] == 0) {
                row += '.';
            } else if (p[3] == 0xFF && p[0] == 0 && p[1] == 0 && p[2] == 0) {
                row += 'K';
            } else if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF) {
                row += 'W';
            } else {
                row += '?';
            }
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(PointerTest, PositionAndVisibilityFollowTheFramesThatReportThem) {
    EXPECT_FALSE(capturer->Pointer().visible);
    struct Step {
        const char* name;
        bool update;
        LONG x, y;
        bool visible;
        int32_t expectX, expectY;
        bool expectVisible;
    };
    // The steps share one capturer and depend on their order: the second sets nothing and expects
    // the (2, 3) of the first.
    const std::vector<Step> steps = {
        {"moved", true, 2, 3, true, 2, 3, true},
        {"not reported: kept", false, 0, 0, false, 2, 3, true},
        {"partly off the output", true, -5, 1, true, -5, 1, true},
        {"on another output", true, 0, 0, false, 0, 0, false},
        // Reported as they come, whatever they are: nothing here indexes with them.
        {"at the ends of the range", true, INT32_MIN, INT32_MAX, true, INT32_MIN, INT32_MAX, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        PointerFrame([&s] {
            if (s.update) tp::SetPointer(s.x, s.y, s.visible);
        });
        EXPECT_EQ(capturer->Pointer().x, s.expectX);
        EXPECT_EQ(capturer->Pointer().y, s.expectY);
        EXPECT_EQ(capturer->Pointer().visible, s.expectVisible);
        // A pointer update copies nothing.
        EXPECT_EQ(kept.updatedRows, std::vector<RowSpan>{});
        EXPECT_EQ(kept.pixels, picture);
    }
    // The one Map belongs to the frame SetUp captured; the five pointer frames added none.
    EXPECT_EQ(tp::Calls(tp::Op::Map).size(), 1u);
    EXPECT_EQ(capturer->Pointer().shapeSerial, 0u);
    DestroyAndExpectAllReleased();
}

TEST_F(PointerTest, AColourShapeBecomesRgbaWithItsAlpha) {
    // 2 x 1, B, G, R, A, rows padded to 12 bytes.
    PointerFrame([] {
        // Two pixels fill 8 of the 12 bytes in the row. The 0xEE bytes after them are padding and
        // must not reach the shape.
        tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 1, 12, POINT{1, 0},
                            {1, 2, 3, 128, 4, 5, 6, 0, 0xEE, 0xEE, 0xEE, 0xEE});
    });
    const PointerState& pointer = capturer->Pointer();
    EXPECT_EQ(pointer.shapeSerial, 1u);
    EXPECT_EQ(pointer.shape.width, 2);
    EXPECT_EQ(pointer.shape.height, 1);
    EXPECT_EQ(pointer.shape.hotspotX, 1);
    EXPECT_EQ(pointer.shape.hotspotY, 0);
    // Blue and red change places and alpha stays: 1, 2, 3, 128 becomes 3, 2, 1, 128. The colour of
    // the pixel with alpha 0 is kept too.
    EXPECT_EQ(pointer.shape.rgba, (std::vector<uint8_t>{3, 2, 1, 128, 6, 5, 4, 0}));
    DestroyAndExpectAllReleased();
}

TEST_F(PointerTest, AMaskedColourShapeShowsItsXorPixelsVisibly) {
    // The alpha byte is the mask: 0 draws the colour, 0xFF XORs it with the
    // screen. XOR with black changes nothing; XOR with white inverts.
    PointerFrame([] {
        tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 5, 1, 20, POINT{0, 0},
                            {10, 20, 30, 0x00,  0, 0, 0, 0xFF,  0, 0, 0, 0xFF,  0xFF, 0xFF, 0xFF, 0xFF,  0, 0, 0, 0xFF});
    });
    const PointerShape& shape = capturer->Pointer().shape;
    // Pixel 0 is a plain colour. Pixel 3, white with XOR, inverts and is drawn black; its
    // neighbours 2 and 4, black with XOR and so transparent, become its white outline. Pixel 1 has
    // no inverted neighbour and remains transparent.
    EXPECT_EQ(Art(shape), (std::vector<std::string>{"?.WKW"}));
    // Mask 0 means drawn as it is, so the alpha byte turns from 0 into 255.
    EXPECT_EQ(std::vector<uint8_t>(shape.rgba.begin(), shape.rgba.begin() + 4), (std::vector<uint8_t>{30, 20, 10, 255}));
    DestroyAndExpectAllReleased();
}

TEST_F(PointerTest, AMonochromeShapeHasItsFourKindsOfPixel) {
    // 8 x 2 pixels: the AND mask's two rows, then the XOR mask's. Row 0 is
    // black (AND 0, XOR 0), white (0, 1), transparent (1, 0), inverted (1, 1),
    // then transparent; row 1 is transparent.
    PointerFrame([] {
        // The highest bit is the leftmost pixel. AND 0x3F is 00111111 and XOR 0x50 is 01010000, so
        // pixels 0 to 3 read (0, 0), (0, 1), (1, 0) and (1, 1). The outline of pixel 3 also takes
        // its diagonal neighbours, 2 and 4 in row 1.
        tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, 4, 1, POINT{3, 1},
                            {0x3F, 0xFF, 0x50, 0x00});
    });
    const PointerShape& shape = capturer->Pointer().shape;
    EXPECT_EQ(shape.width, 8);
    // The described height of 4 counts both masks, so the shape is half as high.
    EXPECT_EQ(shape.height, 2);
    EXPECT_EQ(shape.hotspotX, 3);
    EXPECT_EQ(shape.hotspotY, 1);
    // The inverted pixel is black with a white outline where it was transparent.
    EXPECT_EQ(Art(shape), (std::vector<std::string>{"KWWKW...", "..WWW..."}));
    DestroyAndExpectAllReleased();
}

TEST_F(PointerTest, EachNewShapeBumpsTheSerialAndABadOneKeepsTheLast) {
    const std::vector<uint8_t> white = {0xFF, 0xFF, 0xFF, 0xFF};
    PointerFrame([&] { tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 1, 4, POINT{0, 0}, white); });
    // The same shape again still counts: the serial follows deliveries, not differences.
    PointerFrame([&] { tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 1, 4, POINT{0, 0}, white); });
    EXPECT_EQ(capturer->Pointer().shapeSerial, 2u);

    // Each of these must leave serial 2 and the white pixel in place. They run in this order on
    // one capturer.
    const std::vector<std::pair<const char*, std::function<void()>>> bad = {
        {"unknown type", [] { tp::SetPointerShape(static_cast<DXGI_OUTDUPL_POINTER_SHAPE_TYPE>(8), 1, 1, 4,
                                                  POINT{0, 0}, {0, 0, 0, 0}); }},
        {"smaller than its description", [] { tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 8,
                                                                   POINT{0, 0}, {0, 0, 0, 0}); }},
        {"monochrome with one row", [] { tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, 1, 1,
                                                             POINT{0, 0}, {0}); }},
        {"no pixels", [] { tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 0, 0, 0, POINT{0, 0}, {0}); }},
        {"wider than any pointer", [] {
             // One pixel over the limit, with a pitch and a buffer that fit it, so the width alone
             // is at fault.
             const UINT width = kMaxPointerSide + 1;
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, width, 1, width * 4, POINT{0, 0},
                                 std::vector<uint8_t>(width * 4, 0xFF));
         }},
        // The buffer holds the larger shape before from here on: only what
        // the platform wrote this time may count.
        {"shorter than described, after a larger shape", [] {
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 8, POINT{0, 0}, {0, 0, 0, 0});
         }},
        {"higher than any pointer (monochrome)", [] {
             // Both masks count, so this describes a shape of kMaxPointerSide + 1 rows.
             const UINT height = 2 * (kMaxPointerSide + 1);
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 8, height, 1, POINT{0, 0},
                                 std::vector<uint8_t>(height, 0));
         }},
        {"a pitch smaller than its width", [] {
             // Two pixels take 8 bytes, so a pitch of 4 would make the rows overlap. The 16 bytes
             // would be enough for a proper pitch of 8.
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 4, POINT{0, 0},
                                 std::vector<uint8_t>(16, 0xFF));
         }},
        {"pitch times height past 32 bits", [] {
             // The product is 0x100010000, which 32-bit arithmetic would cut to 0x10000.
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 0x10001, 0x10000, POINT{0, 0},
                                 std::vector<uint8_t>(16, 0xFF));
         }},
        {"a width past 31 bits", [] {
             // As int32_t this width would be negative. The pitch matches it: 0x80000000 / 8 =
             // 0x10000000.
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 0x80000000u, 2, 0x10000000u,
                                 POINT{0, 0}, std::vector<uint8_t>(16, 0xFF));
         }},
        {"a buffer announced larger than any shape", [] {
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 1, 4, POINT{0, 0}, {0, 0, 0, 0xFF});
             tp::AnnouncePointerShapeSize(UINT32_MAX);
         }},
        {"the call fails", [] {
             tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 1, 4, POINT{0, 0}, {0, 0, 0, 0});
             // Earlier entries may or may not have reached this call, so the number of the next
             // one is counted when the script runs, not when the list is built.
             const int next = static_cast<int>(tp::Calls(tp::Op::GetFramePointerShape).size()) + 1;
             tp::FailAt(tp::Op::GetFramePointerShape, E_FAIL, next, true);
         }},
    };
    for (const auto& [name, script] : bad) {
        SCOPED_TRACE(name);
        // These frames also carry a desktop update, which shows that a refused shape costs neither
        // the frame nor its changed rows.
        tp::QueueFrame(tp::PatternPixels(4, 4, 2), 2);
        tp::SetDirtyRects({RECT{0, 1, 4, 2}});
        script();
        // The frame itself is delivered.
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        EXPECT_EQ(kept.updatedRows, (std::vector<RowSpan>{{1, 2}}));
        EXPECT_EQ(capturer->Pointer().shapeSerial, 2u);
        EXPECT_EQ(capturer->Pointer().shape.rgba, white);
    }
    DestroyAndExpectAllReleased();
}

TEST_F(PointerTest, AHotspotOutsideItsShapeIsMovedToItsEdge) {
    struct Case {
        POINT hotspot;
        int32_t x, y;
    };
    // Each coordinate is limited by itself, to 0..width - 1 or 0..height - 1. In this 2 x 3 shape
    // (-5, 99) becomes (0, 2), and (INT32_MAX, INT32_MIN) becomes (1, 0).
    const Case cases[] = {
        {POINT{1, 1}, 1, 1},
        {POINT{-5, 99}, 0, 2},
        {POINT{2, -1}, 1, 0},
        {POINT{INT32_MAX, INT32_MIN}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hotspot.x) + "," + std::to_string(c.hotspot.y));
        PointerFrame([&c] {
            tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 3, 8, c.hotspot,
                                std::vector<uint8_t>(24, 0xFF));
        });
        EXPECT_EQ(capturer->Pointer().shape.hotspotX, c.x);
        EXPECT_EQ(capturer->Pointer().shape.hotspotY, c.y);
    }
    DestroyAndExpectAllReleased();
}

// DXGI reports the position on the desktop as the user sees it, so a
// turned output needs no turning of it.
TEST_F(CaptureTest, OnATurnedOutputThePositionIsAlreadyUpright) {
    const int a = tp::AddAdapter(L"Adapter");
    tp::AddOutput(a, RECT{0, 0, 2, 4}, 4, 2);
    tp::SetRotation(a, 0, DXGI_MODE_ROTATION_ROTATE90);
    ASSERT_TRUE(capturer->Initialize(0));
    tp::QueueFrame(tp::PatternPixels(4, 2, 1), 1);
    // Row 3 exists in the upright 2 x 4 picture but not in the 4 x 2 image, so a position in image
    // coordinates could not pass for this one.
    tp::SetPointer(1, 3, true);
    FrameData frame;
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    EXPECT_EQ(capturer->Pointer().x, 1);
    EXPECT_EQ(capturer->Pointer().y, 3);
    DestroyAndExpectAllReleased();
}

}  // namespace
