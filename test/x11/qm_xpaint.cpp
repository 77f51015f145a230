// qm-xpaint: paints into the root window of an X display, for tests.
//
//   qm-xpaint DISPLAY rect X Y W H RRGGBB   fill a rectangle with one colour
//   qm-xpaint DISPLAY pattern [SEED]        fill the root window with the known pattern
//   qm-xpaint DISPLAY animate FPS SECONDS   move a rectangle across the screen
//   qm-xpaint DISPLAY page X Y W H TOP      show rows TOP.. of a smooth page in the W x H
//                                           pane at (X, Y), as a scrolled page is redrawn
//   qm-xpaint DISPLAY pointer X Y           move the pointer to (X, Y) of the root window
//   qm-xpaint DISPLAY device X Y            the same, as a mouse would (XTEST), with the raw
//                                           motion a warp lacks
//   qm-xpaint DISPLAY cursor NAME           give the root window a cursor of the cursor font:
//                                           arrow, crosshair, hand, watch or xterm, red on blue
//
// The pattern, for pixel (x, y) with bx = x >> 5 and by = y >> 5:
//   R = (bx * 40 + SEED) & 255, G = (by * 60 + SEED) & 255, B = ((bx + by) * 25 + SEED) & 255.
// Exits once the server has carried out every request; non-zero on failure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "x_painter.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qm-xpaint DISPLAY rect X Y W H RRGGBB\n"
                 "       qm-xpaint DISPLAY pattern [SEED]\n"
                 "       qm-xpaint DISPLAY animate FPS SECONDS\n"
                 "       qm-xpaint DISPLAY page X Y W H TOP\n"
                 "       qm-xpaint DISPLAY pointer X Y\n"
                 "       qm-xpaint DISPLAY device X Y\n"
                 "       qm-xpaint DISPLAY cursor arrow|crosshair|hand|watch|xterm\n");
    return 2;
}

bool ParseInt(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

bool ParseColour(const std::string& text, XPainter::Rgb* out) {
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    unsigned long v = std::strtoul(text.c_str(), nullptr, 16);
    *out = XPainter::Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "qm-xpaint: %s\n", message.c_str());
    return 1;
}

// A square of an eighth of the screen's height bouncing across the screen
// on black, repainted FPS times a second (as fast as possible with 0).
int Animate(XPainter& painter, long fps, long seconds) {
    using Clock = std::chrono::steady_clock;
    const int side = std::max(16, painter.height() / 8);
    const XPainter::Rgb black{0, 0, 0};
    const XPainter::Rgb colours[] = {{255, 64, 0}, {0, 200, 255}, {255, 255, 255}};
    painter.FillRect(0, 0, painter.width(), painter.height(), black);
    int x = 0, y = 0, dx = 7, dy = 5;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    std::string error;
    for (long frame = 0; Clock::now() < end; ++frame) {
        painter.FillRect(x, y, side, side, black);
        x += dx;
        y += dy;
        if (x < 0 || x + side > painter.width()) dx = -dx, x += 2 * dx;
        if (y < 0 || y + side > painter.height()) dy = -dy, y += 2 * dy;
        painter.FillRect(x, y, side, side, colours[frame % 3]);
        if (!painter.Sync(&error)) return Fail(error);
        if (fps > 0) {
            next += std::chrono::microseconds(1000000 / fps);
            std::this_thread::sleep_until(next);
        }
    }
    return 0;
}

// 0..255 and back down: a ramp with no edge, which JPEG keeps closely.
uint8_t Triangle(int v) {
    const int phase = v % 510;
    return static_cast<uint8_t>(phase < 256 ? phase : 510 - phase);
}

// The pane's pixel (x, y) of the page scrolled to row `top`: smooth ramps
// at three rates, so that rows near each other all differ.
XPainter::Rgb SmoothPagePixel(int x, int y, int top) {
    const int row = y + top;
    return XPainter::Rgb{Triangle(x * 2 + row), Triangle(row * 3), Triangle(row * 5 + x)};
}

int PaintPage(XPainter& painter, long x, long y, long w, long h, long top) {
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (long j = 0; j < h; ++j) {
        for (long i = 0; i < w; ++i) {
            const XPainter::Rgb p = SmoothPagePixel(static_cast<int>(i), static_cast<int>(j), static_cast<int>(top));
            uint8_t* out = &bgra[(static_cast<size_t>(j) * w + i) * 4];
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
            out[3] = 255;
        }
    }
    return painter.PutBgra(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
                           bgra.data())
               ? 0
               : Fail("cannot paint the page");
}

// Glyphs of the cursor font (X11/cursorfont.h).
int CursorGlyph(const std::string& name) {
    struct Named {
        const char* name;
        int glyph;
    };
    static const Named kGlyphs[] = {{"arrow", 2}, {"crosshair", 34}, {"hand", 60}, {"watch", 150}, {"xterm", 152}};
    for (const Named& n : kGlyphs) {
        if (name == n.name) return n.glyph;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string display = argv[1];
    const std::string command = argv[2];

    std::string error;
    std::unique_ptr<XPainter> painter = XPainter::Connect(display, &error);
    if (!painter) return Fail(error);

    if (command == "rect" && argc == 8) {
        long v[4];
        XPainter::Rgb colour;
        for (int i = 0; i < 4; ++i) {
            if (!ParseInt(argv[3 + i], i < 2 ? -32768 : 0, 32767, &v[i])) return Usage();
        }
        if (!ParseColour(argv[7], &colour)) return Usage();
        painter->FillRect(v[0], v[1], v[2], v[3], colour);
    } else if (command == "pattern" && (argc == 3 || argc == 4)) {
        long seed = 0;
        if (argc == 4 && !ParseInt(argv[3], 0, 255, &seed)) return Usage();
        painter->FillPattern(static_cast<int>(seed));
    } else if (command == "animate" && argc == 5) {
        long fps, seconds;
        if (!ParseInt(argv[3], 0, 10000, &fps) || !ParseInt(argv[4], 0, 86400, &seconds)) return Usage();
        return Animate(*painter, fps, seconds);
    } else if (command == "page" && argc == 8) {
        long v[5];
        for (int i = 0; i < 5; ++i) {
            if (!ParseInt(argv[3 + i], 0, i == 4 ? 1 << 20 : 32767, &v[i])) return Usage();
        }
        if (PaintPage(*painter, v[0], v[1], v[2], v[3], v[4]) != 0) return 1;
    } else if (command == "pointer" && argc == 5) {
        long x, y;
        if (!ParseInt(argv[3], -32768, 32767, &x) || !ParseInt(argv[4], -32768, 32767, &y)) return Usage();
        painter->MovePointer(static_cast<int>(x), static_cast<int>(y));
    } else if (command == "device" && argc == 5) {
        long x, y;
        if (!ParseInt(argv[3], -32768, 32767, &x) || !ParseInt(argv[4], -32768, 32767, &y)) return Usage();
        if (!painter->MovePointerAsDevice(static_cast<int>(x), static_cast<int>(y))) return Fail("no XTEST");
    } else if (command == "cursor" && argc == 4) {
        const int glyph = CursorGlyph(argv[3]);
        if (glyph < 0) return Usage();
        painter->SetRootCursor(glyph, XPainter::Rgb{255, 0, 0}, XPainter::Rgb{0, 0, 255});
    } else {
        return Usage();
    }
    if (!painter->Sync(&error)) return Fail(error);
    return 0;
}
