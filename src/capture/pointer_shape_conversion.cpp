/*
 * Turns a raw DXGI pointer shape into packed RGBA rows. ConvertPointerShape picks a decoder by the
 * shape's type; the decoder checks the described sizes against the buffer, then fills a Decoded
 * with colours and one Effect per pixel. OutlineInverted reads those effects to whiten the
 * surroundings of inverted pixels, so it has to run after decoding. The caller's shape is written
 * last, once nothing can be rejected any more.
 */
#include "capture/pointer_shape_conversion.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// What one pixel of the shape does to the screen.
enum class Effect : uint8_t { Transparent, Opaque, Invert };

struct Decoded {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
    std::vector<Effect> effects;

    // Clears every pixel to zero and Transparent, so a decoder may skip the pixels that leave the
    // screen alone. The decoders check both sides first, which caps rgba at 1024 * 1024 * 4 bytes,
    // or 4 MiB.
    void Resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        rgba.assign(static_cast<size_t>(w) * h * 4, 0);
        effects.assign(static_cast<size_t>(w) * h, Effect::Transparent);
    }
    // Invert is passed without a colour, so the defaults store it as opaque black. Transparent
    // returns early and keeps the zeros from Resize.
    void Set(int32_t x, int32_t y, Effect effect, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0) {
        const size_t i = static_cast<size_t>(y) * width + x;
        effects[i] = effect;
        if (effect == Effect::Transparent) {
            return;
        }
        rgba[i * 4] = r;
        rgba[i * 4 + 1] = g;
        rgba[i * 4 + 2] = b;
        rgba[i * 4 + 3] = 0xFF;
    }
};

// `info.Height` rows of `rowBytes`, `info.Pitch` apart, within `size`
// bytes; the sizes are the platform's, so nothing here may overflow.
bool Fits(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, size_t size, size_t rowBytes) {
    // The order matters: a positive width makes rowBytes at least 1, so a pitch that passes is not
    // zero when it divides. Dividing avoids a Height * Pitch product that could wrap. With a pitch
    // of 128, 4096 bytes hold at most 32 rows.
    return info.Width > 0 && info.Height > 0 && info.Width <= kMaxPointerSide && info.Pitch >= rowBytes &&
           info.Height <= size / info.Pitch;
}

// Runs `pixel(x, y, bytes)` over a shape of four bytes per pixel.
template <typename Pixel>
bool DecodeFourBytes(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size, Decoded& out,
                     Pixel pixel) {
    // The height limit is checked here and not in Fits, because a monochrome shape's Height covers
    // two masks.
    if (info.Height > kMaxPointerSide || !Fits(info, size, static_cast<size_t>(info.Width) * 4)) {
        return false;
    }
    out.Resize(static_cast<int32_t>(info.Width), static_cast<int32_t>(info.Height));
    for (int32_t y = 0; y < out.height; ++y) {
        const uint8_t* row = buffer + static_cast<size_t>(y) * info.Pitch;
        for (int32_t x = 0; x < out.width; ++x) {
            pixel(x, y, row + x * 4);
        }
    }
    return true;
}

// B, G, R, A with straight alpha.
bool DecodeColor(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size, Decoded& out) {
    return DecodeFourBytes(info, buffer, size, out, [&out](int32_t x, int32_t y, const uint8_t* p) {
        const size_t i = static_cast<size_t>(y) * out.width + x;
        out.rgba[i * 4] = p[2];
        out.rgba[i * 4 + 1] = p[1];
        out.rgba[i * 4 + 2] = p[0];
        out.rgba[i * 4 + 3] = p[3];
        // Partly transparent pixels count as Opaque too. No pixel becomes Invert here, so the
        // outline pass leaves a colour shape unchanged.
        out.effects[i] = p[3] != 0 ? Effect::Opaque : Effect::Transparent;
    });
}

// The alpha byte is a mask: 0 puts the colour on the screen, 0xFF XORs
// the screen with it (black leaves the screen as it is).
bool DecodeMaskedColor(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size,
                       Decoded& out) {
    return DecodeFourBytes(info, buffer, size, out, [&out](int32_t x, int32_t y, const uint8_t* p) {
        if (p[3] == 0) {
            out.Set(x, y, Effect::Opaque, p[2], p[1], p[0]);
        } else if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
            // The XOR colour is dropped: whatever its value, the pixel becomes plain black and is
            // marked for the outline.
            out.Set(x, y, Effect::Invert);
        }
    });
}

// The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
bool Bit(const uint8_t* row, int32_t x) { return (row[x / 8] & (0x80 >> (x % 8))) != 0; }

// An AND mask above an XOR mask, one bit per pixel: AND 0 draws black (XOR
// 0) or white (XOR 1); AND 1 leaves the screen (XOR 0) or inverts it (XOR 1).
bool DecodeMonochrome(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size,
                      Decoded& out) {
    // Height counts the rows of both masks, so 64 means a pointer 32 rows high, and a height of 1
    // would halve to nothing. Fits gets the full Height so that the XOR rows are covered as well.
    // A row's bits round up to whole bytes: 33 pixels need 5.
    if (info.Height < 2 || info.Height / 2 > kMaxPointerSide ||
        !Fits(info, size, (static_cast<size_t>(info.Width) + 7) / 8)) {
        return false;
    }
    out.Resize(static_cast<int32_t>(info.Width), static_cast<int32_t>(info.Height / 2));
    for (int32_t y = 0; y < out.height; ++y) {
        const uint8_t* andRow = buffer + static_cast<size_t>(y) * info.Pitch;
        const uint8_t* xorRow = buffer + static_cast<size_t>(y + out.height) * info.Pitch;
        for (int32_t x = 0; x < out.width; ++x) {
            const bool andBit = Bit(andRow, x);
            const bool xorBit = Bit(xorRow, x);
            if (!andBit) {
                const uint8_t level = xorBit ? 0xFF : 0x00;
                out.Set(x, y, Effect::Opaque, level, level, level);
            } else if (xorBit) {
                out.Set(x, y, Effect::Invert);
            }
        }
    }
    return true;
}

// Looks at the 3 by 3 block around the pixel, diagonals included, and skips positions beyond the
// shape's edges.
bool NextToInverted(const Decoded& shape, int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx;
            const int32_t ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < shape.width && ny < shape.height &&
                shape.effects[static_cast<size_t>(ny) * shape.width + nx] == Effect::Invert) {
                return true;
            }
        }
    }
    return false;
}

// Inverted pixels are already black; give them a white outline in the
// transparent pixels around them.
void OutlineInverted(Decoded& shape) {
    std::vector<uint8_t> outline(shape.effects.size(), 0);
    for (int32_t y = 0; y < shape.height; ++y) {
        for (int32_t x = 0; x < shape.width; ++x) {
            const size_t i = static_cast<size_t>(y) * shape.width + x;
            // Only transparent pixels qualify, so drawn colours are kept. The test reads effects,
            // which this function never changes, so the outline stays one pixel wide. The shape
            // does not grow: an inverted pixel on its border gets no outline beyond it.
            outline[i] = shape.effects[i] == Effect::Transparent && NextToInverted(shape, x, y);
        }
    }
    for (size_t i = 0; i < outline.size(); ++i) {
        if (outline[i]) {
            shape.rgba[i * 4] = shape.rgba[i * 4 + 1] = shape.rgba[i * 4 + 2] = shape.rgba[i * 4 + 3] = 0xFF;
        }
    }
}

}  // namespace

bool ConvertPointerShape(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const uint8_t* buffer, size_t size,
                         PointerShape& shape) {
    if (buffer == nullptr) {
        return false;
    }
    Decoded decoded;
    bool ok = false;
    switch (info.Type) {
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR: ok = DecodeColor(info, buffer, size, decoded); break;
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR: ok = DecodeMaskedColor(info, buffer, size, decoded); break;
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME: ok = DecodeMonochrome(info, buffer, size, decoded); break;
        default: break;
    }
    if (!ok) {
        return false;
    }
    OutlineInverted(decoded);
    shape.width = decoded.width;
    shape.height = decoded.height;
    // The decoders reject empty shapes, so the upper bound is never below 0, as std::clamp
    // requires. In a shape 32 wide, a hotspot at 40 moves to 31.
    shape.hotspotX = std::clamp<int32_t>(static_cast<int32_t>(info.HotSpot.x), 0, decoded.width - 1);
    shape.hotspotY = std::clamp<int32_t>(static_cast<int32_t>(info.HotSpot.y), 0, decoded.height - 1);
    shape.rgba = std::move(decoded.rgba);
    return true;
}
