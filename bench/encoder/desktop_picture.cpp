/*
 * Paints a synthetic desktop into a buffer of B, G, R, 255 pixels, back to front: wallpaper,
 * overlapping windows with text, a photo-like area, then the task bar, later layers overwriting
 * earlier ones. Drawing goes through Canvas::Set, which clips, so shapes may run past an edge. The
 * variation comes from Hash over positions and fixed seeds, with no random state, so a given size
 * yields the same picture on every call.
 */
#include "desktop_picture.h"

#include <algorithm>
#include <cmath>

namespace {

struct Canvas {
    int32_t width, height;
    // Borrowed, not owned: it must outlive the canvas and hold width * height * 4 bytes.
    std::vector<uint8_t>& pixels;

    void Set(int32_t x, int32_t y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        p[0] = uint8_t(std::clamp(b, 0, 255));
        p[1] = uint8_t(std::clamp(g, 0, 255));
        p[2] = uint8_t(std::clamp(r, 0, 255));
        p[3] = 255;
    }
    void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, int r, int g, int b) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) Set(x, y, r, g, b);
    }
};

// Stateless bit mixing with unsigned wraparound, so neighbouring inputs give unrelated values; 0
// maps to 0.
uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// Lines of 8 x 16 character cells; each glyph is a few strokes from its hash,
// with grey edge pixels as anti-aliased text has.
void Text(Canvas& c, int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t seed) {
    // A line is drawn only if its 18 rows fit whole: h = 50 gives two lines, as a third needs 54.
    for (int32_t line = 0; (line + 1) * 18 <= h; ++line) {
        // Ragged line ends, from 0 to w / 8 - 1 cells; the max keeps the modulo from dividing by
        // zero in a narrow column.
        const int32_t lineLength = int32_t(Hash(seed + line) % uint32_t(std::max(1, w / 8)));
        for (int32_t cell = 0; cell < lineLength; ++cell) {
            const uint32_t bits = Hash(seed * 7919 + line * 131 + cell);
            if (bits % 7 == 0) continue;  // a space
            const int32_t gx = x0 + cell * 8, gy = y0 + line * 18 + 3;
            // Up to four strokes: bit s decides whether one is drawn, bit s + 4 its direction, and
            // the bits from s * 3 + 8 up its offset, 0 to 5.
            for (int s = 0; s < 4; ++s) {
                if (((bits >> s) & 1) == 0) continue;
                const bool vertical = (bits >> (s + 4)) & 1;
                const int32_t at = int32_t((bits >> (s * 3 + 8)) % 6);
                for (int32_t t = 0; t < 11; ++t) {
                    // A horizontal stroke is 7 pixels wide, so its last four steps repaint the
                    // first ones.
                    const int32_t x = vertical ? gx + at : gx + t % 7;
                    const int32_t y = vertical ? gy + t : gy + at * 2;
                    c.Set(x, y, 30, 30, 40);
                    c.Set(vertical ? x + 1 : x, vertical ? y : y + 1, 150, 150, 160);
                }
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> DesktopPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    Canvas c{width, height, pixels};

    // Wallpaper: a diagonal gradient.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            c.Set(x, y, 20 + 40 * x / width, 60 + 60 * y / height, 120 + 100 * (x + y) / (width + height));

    // Windows, placed in fractions of the screen so both sizes look alike.
    struct Window {
        double x, y, w, h;
    };
    const Window windows[] = {{0.03, 0.04, 0.46, 0.62}, {0.40, 0.10, 0.55, 0.70}, {0.08, 0.55, 0.38, 0.36}};
    uint32_t seed = 1;
    for (const Window& win : windows) {
        const int32_t x0 = int32_t(win.x * width), y0 = int32_t(win.y * height);
        const int32_t w = int32_t(win.w * width), h = int32_t(win.h * height);
        for (int32_t y = y0; y < y0 + 28; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) c.Set(x, y, 40 + 80 * (x - x0) / w, 70, 140 + 60 * (x - x0) / w);
        c.Fill(x0, y0 + 28, w, h - 28, 246, 246, 246);
        c.Fill(x0 + 8, y0 + 36, w / 5, h - 44, 230, 232, 236);  // a side panel
        // A fresh seed per call keeps the text of panels and windows different.
        Text(c, x0 + w / 5 + 20, y0 + 40, w - w / 5 - 30, h - 50, seed++);
        Text(c, x0 + 14, y0 + 40, w / 5 - 12, h - 50, seed++);
    }

    // A photo-like area inside the second window.
    const int32_t px = int32_t(0.62 * width), py = int32_t(0.40 * height);
    const int32_t pw = int32_t(0.28 * width), ph = int32_t(0.32 * height);
    for (int32_t y = py; y < py + ph; ++y) {
        for (int32_t x = px; x < px + pw; ++x) {
            const double u = double(x - px) / pw, v = double(y - py) / ph;
            // From -4 to 4, added alike to the three channels, so it varies brightness pixel by
            // pixel.
            const int noise = int(Hash(uint32_t(y) * 65599u + uint32_t(x)) % 9) - 4;
            c.Set(x, y, int(120 + 90 * std::sin(6 * u + 2 * v)) + noise,
                  int(110 + 70 * std::cos(4 * v - 3 * u)) + noise, int(90 + 60 * std::sin(9 * u * v)) + noise);
        }
    }

    // Task bar with flat icons.
    const int32_t bar = height / 27;
    c.Fill(0, height - bar, width, bar, 32, 34, 40);
    for (int32_t i = 0; i < 12; ++i) {
        // At height 1080 the bar is 40 high: icons are 26 pixels square, 60 apart, starting at x =
        // 10.
        c.Fill(bar / 4 + i * bar * 3 / 2, height - bar + bar / 6, bar * 2 / 3, bar * 2 / 3,
               int(Hash(i) % 200) + 40, int(Hash(i + 99) % 200) + 40, int(Hash(i + 7) % 200) + 40);
    }
    return pixels;
}
