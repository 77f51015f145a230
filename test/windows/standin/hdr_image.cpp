/*
 * Decodes each colour half to a float, then clips and rounds it to a byte, swapping red and blue
 * and setting alpha to 255.
 */
#include "hdr_image.h"

#include <cmath>
#include <cstring>

namespace standin {
namespace {

float HalfValue(uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa != 0 ? NAN : INFINITY;
    } else {
        // The 25 is the exponent bias 15 plus 10 mantissa bits: 0x3800 gives 1024 * 2^-11 = 0.5,
        // which Clipped rounds to 128.
        value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return (half & 0x8000) != 0 ? -value : value;
}

uint8_t Clipped(uint16_t half) {
    const float value = HalfValue(half);
    // Negated so that NaN, which fails every comparison, also becomes 0.
    if (!(value > 0)) {
        return 0;
    }
    return value >= 1 ? 255 : static_cast<uint8_t>(std::lround(value * 255));
}

}  // namespace

void HdrImageToBgra(const uint8_t* halves, size_t pixels, uint8_t* bgra) {
    for (size_t i = 0; i < pixels; ++i) {
        uint16_t rgba[4];
        std::memcpy(rgba, halves + i * 8, sizeof(rgba));
        bgra[i * 4 + 0] = Clipped(rgba[2]);
        bgra[i * 4 + 1] = Clipped(rgba[1]);
        bgra[i * 4 + 2] = Clipped(rgba[0]);
        bgra[i * 4 + 3] = 255;
    }
}

}  // namespace standin
