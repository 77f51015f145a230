#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <xcb/xcb.h>

// Paints known pixels into the root window of an X display with PutImage,
// for tests and benchmarks of screen capture. Requires a TrueColor root
// visual of 32 bits per pixel (what Xvfb offers at depth 24).
class XPainter {
public:
    struct Rgb {
        uint8_t r, g, b;
    };

    // Connects to `display` (an X display name such as ":3"). On failure
    // returns null and describes the reason in `error`.
    static std::unique_ptr<XPainter> Connect(const std::string& display, std::string* error);
    ~XPainter();

    XPainter(const XPainter&) = delete;
    XPainter& operator=(const XPainter&) = delete;

    // The colour of pixel (x, y) of the known pattern: flat 32x32 blocks,
    // block (bx, by) = (x >> 5, y >> 5).
    static Rgb PatternPixel(int x, int y, int seed);

    int width() const { return screen_->width_in_pixels; }
    int height() const { return screen_->height_in_pixels; }

    // Queue the painting; Sync waits until the server has done it all and
    // reports whether every request succeeded. The rectangle is clipped to
    // the root window.
    bool FillRect(int x, int y, int w, int h, Rgb colour);
    bool FillPattern(int seed);
    // Paints the w x h area at (x, y) with `bgra`: B, G, R, A pixels, rows
    // of w * 4 bytes, packed.
    bool PutBgra(int x, int y, int w, int h, const uint8_t* bgra);
    // Moves the pointer to (x, y) of the root window.
    bool MovePointer(int x, int y);
    // The same as a pointing device would, through the XTEST extension:
    // the server reports raw motion for it, as for a mouse. False without
    // XTEST.
    bool MovePointerAsDevice(int x, int y);
    // Gives the root window the cursor font's glyph `glyph` (the numbers of
    // X11/cursorfont.h: 34 the crosshair, 150 the watch), drawn in `fore`
    // on `back`. The root keeps it after this client goes.
    bool SetRootCursor(int glyph, Rgb fore, Rgb back);
    bool Sync(std::string* error);

private:
    XPainter(xcb_connection_t* connection, xcb_screen_t* screen);
    bool ReadVisual(std::string* error);
    uint32_t Pack(Rgb colour) const;
    // Sends the band of rows [y, y + rows) of a w-wide area at x, filling
    // it with pixel(col, row) in root-window coordinates.
    template <class PixelAt>
    bool PutArea(int x, int y, int w, int h, PixelAt pixelAt);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_gcontext_t gc_ = 0;
    int redShift_ = 0, greenShift_ = 0, blueShift_ = 0;
    bool msbFirst_ = false;
    bool failed_ = false;
};
