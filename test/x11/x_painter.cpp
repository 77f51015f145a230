/*
 * Paints computed colours into an X root window over an XCB connection. Connecting also checks the
 * root visual and works out where each channel sits in a pixel. The fills then share one routine
 * that clips, packs pixels in the server's byte order and sends them in bands. Requests are only
 * queued, so their errors surface in Sync, which also reports fills that failed since the last
 * Sync.
 */
#include "x_painter.h"

#include <sys/uio.h>

#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16. A zero mask gives 0
// instead of looping forever.
int ShiftOf(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Keeps each PutImage well below any maximum request length and the
// band buffer small.
constexpr size_t kMaxBandBytes = 4u << 20;

}  // namespace

std::unique_ptr<XPainter> XPainter::Connect(const std::string& display, std::string* error) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *error = "cannot connect to X display " + display;
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The screen number comes from the display name; the iterator runs out if the server has fewer
    // screens.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        *error = "display " + display + " has no such screen";
        return nullptr;
    }
    std::unique_ptr<XPainter> painter(new XPainter(connection, it.data));
    // On failure the destructor closes the connection; gc_ is still 0 then, so there is no context
    // to free.
    if (!painter->ReadVisual(error)) return nullptr;
    return painter;
}

XPainter::XPainter(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

XPainter::~XPainter() {
    // Must come before the disconnect, which also invalidates screen_, as it points into the
    // connection's setup data.
    if (gc_ != 0) xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
}

bool XPainter::ReadVisual(std::string* error) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // Image bytes must be in the server's order, which need not be this machine's.
    msbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

    int bitsPerPixel = 0;
    // Depth and storage size differ: a pixel of depth 24 usually takes 32 bits. Without a matching
    // format the value stays 0 and the check below rejects the screen.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen_->root_depth) bitsPerPixel = f.data->bits_per_pixel;
    }
    const xcb_visualtype_t* visual = nullptr;
    // The break below leaves only the inner loop; the test of visual ends this one.
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem > 0 && !visual; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen_->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    // PutArea writes four bytes a pixel and Pack only shifts 8-bit channels into place, so other
    // layouts cannot be painted.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || bitsPerPixel != 32 ||
        visual->bits_per_rgb_value != 8) {
        *error = "the root window needs a TrueColor visual of 32 bits per pixel";
        return false;
    }
    redShift_ = ShiftOf(visual->red_mask);
    greenShift_ = ShiftOf(visual->green_mask);
    blueShift_ = ShiftOf(visual->blue_mask);

    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
    return true;
}

// Channels wrap at 256. Pixel (320, 40) with seed 12 lies in block (10, 1): red is 412 & 255 =
// 156, green 72 and blue 287 & 255 = 31.
XPainter::Rgb XPainter::PatternPixel(int x, int y, int seed) {
    const int bx = x >> 5;
    const int by = y >> 5;
    return Rgb{static_cast<uint8_t>((bx * 40 + seed) & 255), static_cast<uint8_t>((by * 60 + seed) & 255),
               static_cast<uint8_t>(((bx + by) * 25 + seed) & 255)};
}

// With shifts 16, 8 and 0, the colour {1, 2, 3} becomes 0x010203.
uint32_t XPainter::Pack(Rgb colour) const {
    return (uint32_t{colour.r} << redShift_) | (uint32_t{colour.g} << greenShift_) |
           (uint32_t{colour.b} << blueShift_);
}

// Clips the area, then fills and sends one band of rows at a time. pixelAt is called with root
// coordinates, also when the area was clipped.
template <class PixelAt>
bool XPainter::PutArea(int x, int y, int w, int h, PixelAt pixelAt) {
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width());
    const int y1 = std::min(y + h, height());
    // An area wholly outside the root counts as success, with nothing sent.
    if (x0 >= x1 || y0 >= y1) return true;
    const int cols = x1 - x0;
    const size_t rowBytes = static_cast<size_t>(cols) * 4;
    // The limit is given in units of four bytes. The 64 bytes taken off below leave room for the
    // request's header.
    const size_t maxRequest = static_cast<size_t>(xcb_get_maximum_request_length(connection_)) * 4;
    const size_t budget = std::min(kMaxBandBytes, maxRequest - 64);
    // With the full 4 MiB budget, rows of 640 pixels take 2560 bytes, so a band has 1638 rows. At
    // least one row is needed for the loop to advance.
    const int bandRows = static_cast<int>(std::max<size_t>(1, budget / rowBytes));

    // Sized for the largest band and reused: xcb has copied or written the data by the time the
    // put call returns.
    std::vector<uint8_t> band(rowBytes * static_cast<size_t>(std::min(bandRows, y1 - y0)));
    for (int top = y0; top < y1; top += bandRows) {
        const int rows = std::min(bandRows, y1 - top);
        uint8_t* out = band.data();
        for (int row = top; row < top + rows; ++row) {
            for (int col = x0; col < x1; ++col, out += 4) {
                const uint32_t p = Pack(pixelAt(col, row));
                // Byte i of the value, counted from the lowest, goes to place i, or to 3 - i for a
                // server with the most significant byte first.
                for (int i = 0; i < 4; ++i) out[msbFirst_ ? 3 - i : i] = static_cast<uint8_t>(p >> (8 * i));
            }
        }
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<uint16_t>(cols),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(x0), static_cast<int16_t>(top), 0,
                      screen_->root_depth, static_cast<uint32_t>(rowBytes * rows), band.data());
    }
    // This notices only a broken connection; a request the server refuses shows up as an error
    // event in Sync.
    return !xcb_connection_has_error(connection_);
}

bool XPainter::FillRect(int x, int y, int w, int h, Rgb colour) {
    bool ok = PutArea(x, y, w, h, [colour](int, int) { return colour; });
    // Stays set through later successful fills, until Sync reports and clears it.
    failed_ = failed_ || !ok;
    return ok;
}

bool XPainter::FillPattern(int seed) {
    bool ok = PutArea(0, 0, width(), height(), [seed](int x, int y) { return PatternPixel(x, y, seed); });
    failed_ = failed_ || !ok;
    return ok;
}

bool XPainter::PutBgra(int x, int y, int w, int h, const uint8_t* bgra) {
    bool ok = PutArea(x, y, w, h, [&](int col, int row) {
        // The index uses the unclipped x, y and w. With x = -10 the first column painted is 0,
        // which reads source column 10.
        const uint8_t* p = bgra + (static_cast<size_t>(row - y) * w + (col - x)) * 4;
        return Rgb{p[2], p[1], p[0]};
    });
    failed_ = failed_ || !ok;
    return ok;
}

bool XPainter::MovePointer(int x, int y) {
    // Without a source window the move is unconditional, and the root as destination makes the
    // coordinates absolute.
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    return !xcb_connection_has_error(connection_);
}

// XTEST's FakeInput, encoded from the extension's protocol (the build has
// no xcb-xtest): a MotionNotify to absolute root coordinates.
bool XPainter::MovePointerAsDevice(int x, int y) {
    // Static because xcb stores the id it assigns to the extension in this struct and looks it up
    // again on later calls.
    static xcb_extension_t xtest{"XTEST", 0};
    // The reply belongs to xcb's cache for the connection and must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xtest);
    if (extension == nullptr || !extension->present) return false;
    // The fields are ordered so that no padding arises. xcb_send_request fills in the opcodes and
    // the length.
    struct {
        uint8_t majorOpcode, minorOpcode;
        uint16_t length;
        uint8_t type, detail;
        uint16_t pad0;
        uint32_t time, root;
        uint8_t pad1[8];
        int16_t rootX, rootY;
        uint8_t pad2[7];
        uint8_t device;
    } request{};
    // The detail left at 0 makes the coordinates absolute, and the time of 0 means no delay.
    request.type = XCB_MOTION_NOTIFY;
    request.root = screen_->root;
    request.rootX = static_cast<int16_t>(x);
    request.rootY = static_cast<int16_t>(y);
    static_assert(sizeof request == 36, "FakeInput is 36 bytes");
    xcb_protocol_request_t protocol{};
    protocol.count = 1;
    protocol.ext = &xtest;
    protocol.opcode = 2;  // FakeInput
    protocol.isvoid = 1;
    // xcb_send_request may use the two entries before the one it is given, so the request sits in
    // the third.
    iovec parts[3]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_send_request(connection_, 0, parts + 2, &protocol);
    return !xcb_connection_has_error(connection_);
}

bool XPainter::SetRootCursor(int glyph, Rgb fore, Rgb back) {
    const xcb_font_t font = xcb_generate_id(connection_);
    static const char kCursorFont[] = "cursor";
    xcb_open_font(connection_, font, sizeof(kCursorFont) - 1, kCursorFont);
    // Colours of a cursor have 16 bits a channel; the factor 257 maps 255 to 65535 exactly.
    const xcb_cursor_t cursor = xcb_generate_id(connection_);
    // The font's mask of a glyph is the next glyph.
    xcb_create_glyph_cursor(connection_, cursor, font, font, static_cast<uint16_t>(glyph),
                            static_cast<uint16_t>(glyph + 1), fore.r * 257, fore.g * 257, fore.b * 257,
                            back.r * 257, back.g * 257, back.b * 257);
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_CURSOR, &cursor);
    // Cursor and font can be released at once: the server keeps the cursor as long as the root
    // window uses it.
    xcb_free_cursor(connection_, cursor);
    xcb_close_font(connection_, font);
    return !xcb_connection_has_error(connection_);
}

bool XPainter::Sync(std::string* error) {
    // A round trip: once its reply is here, every earlier request has been
    // carried out, and any error it caused is in the event queue.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    bool ok = !failed_ && !xcb_connection_has_error(connection_);
    // Empties the queue, so an old error cannot fail a later Sync. A response type of 0 marks an
    // error; other events are dropped.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if (event->response_type == 0) ok = false;
        free(event);
    }
    if (!ok && error) *error = xcb_connection_has_error(connection_) ? "X connection lost" : "X request failed";
    // The next Sync answers for later requests only, though a lost connection keeps failing.
    failed_ = false;
    return ok;
}
