/*
 * Converts rows of half-float scRGB pixels to 8-bit sRGB B, G, R, A. The constructor fixes the
 * gain and fills the lookup table, which the const row conversions then only read. Each row
 * conversion expands the halves, applies the gain, bounds the result, divides by the largest
 * channel where that exceeds 1, and looks the bytes up. The SSE2 path takes four pixels per round
 * and hands the rest of the row to the scalar path. ReferencePixel follows the same steps without
 * the table.
 */
#include "capture/hdr_tone_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// MSVC defines _M_X64 but not __SSE2__, so both are tested.
#define QM_HDR_SSE2 1
#endif

namespace {

// Far above anything a display shows (a half float's largest is 65504),
// so that infinities divide like the brightest light.
constexpr float kLargest = 1.0e6f;

// A linear value made ready for the division: NaN and negatives become 0,
// infinities kLargest.
inline float Bounded(float value) { return std::min(value > 0 ? value : 0.0f, kLargest); }

// The sRGB curve is linear near black and a power above that; 0 gives 0, 1 gives 1, and 0.5 gives
// about 0.735, which is byte 188.
double SrgbEncoded(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

}  // namespace

// `gain` is computed from `whiteNits`, so `whiteNits` must stay declared before it. At 240 nits
// the gain is 1/3, and an scRGB value of 3.0 becomes 1.0.
HdrToneMap::HdrToneMap(float sdrWhiteNits)
    : whiteNits(std::isfinite(sdrWhiteNits) && sdrWhiteNits > 0 ? sdrWhiteNits : kScRgbNits),
      gain(kScRgbNits / whiteNits) {
    // Entry i holds the encoded value of t = (i / (size - 1))^2.
    for (size_t i = 0; i < kTableSize; ++i) {
        const double root = static_cast<double>(i) / (kTableSize - 1);
        table[i] = static_cast<uint8_t>(std::lround(255.0 * SrgbEncoded(root * root)));
    }
}

// Divides by `sdrWhiteNits` as given, without the constructor's fallback, so it must be positive
// and finite here.
std::array<uint8_t, 4> HdrToneMap::ReferencePixel(double red, double green, double blue, double sdrWhiteNits) {
    const double gain = kScRgbNits / sdrWhiteNits;
    double rgb[3] = {red * gain, green * gain, blue * gain};
    for (double& v : rgb) {
        v = std::min(v > 0 ? v : 0.0, static_cast<double>(kLargest));
    }
    // The 1.0 in the list keeps pixels at or below SDR white from being brightened. At 80 nits,
    // (4, 1, 0) is divided by 4 and gives the bytes 0, 137, 255, 255.
    const double largest = std::max({rgb[0], rgb[1], rgb[2], 1.0});
    std::array<uint8_t, 4> bgra{};
    for (int c = 0; c < 3; ++c) {
        bgra[2 - c] = static_cast<uint8_t>(std::lround(255.0 * SrgbEncoded(rgb[c] / largest)));
    }
    bgra[3] = 255;
    return bgra;
}

float HdrToneMap::HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Keeping the mantissa bits leaves a NaN a NaN; with none set this is infinity.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
        // becomes 127, so the value is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A subnormal half is a normal float: shift the mantissa up to its
        // leading one.
        uint32_t e = 113;
        // Ends because a zero mantissa was handled above. For 0x0001 it shifts ten times, leaving
        // e = 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint16_t HdrToneMap::FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(value)) {
        return static_cast<uint16_t>(sign | 0x7E00u);
    }
    const float magnitude = std::fabs(value);
    // 65520 lies halfway between 65504 and the next step, 65536, so from here on rounding gives
    // infinity.
    if (magnitude >= 65520.0f) {
        return static_cast<uint16_t>(sign | 0x7C00u);
    }
    if (magnitude < 6.103515625e-05f) {
        // Subnormal: steps of 2^-24, rounded to nearest even.
        return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(magnitude * 16777216.0f)));
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent);  // [0.5, 1)
    const uint32_t mantissa = static_cast<uint32_t>(std::nearbyint((fraction * 2.0f - 1.0f) * 1024.0f));
    // A mantissa rounded up to 1024 carries into the exponent.
    const uint32_t biased = static_cast<uint32_t>(exponent - 1 + 15);
    // The sum must not become an OR, which would lose the carry: 1.9999 has mantissa 1024 and
    // exponent 15, giving 0x4000, or 2.0.
    return static_cast<uint16_t>(sign | ((biased << 10) + mantissa));
}

// Expects a value that is neither negative nor NaN, which Bounded ensures. For 0.25 the position
// is 2047.5, rounded to entry 2048, which holds 137.
uint8_t HdrToneMap::Encoded(float linear) const {
    const float position = std::sqrt(linear) * static_cast<float>(kTableSize - 1);
    return table[static_cast<size_t>(std::lrint(std::min(position, static_cast<float>(kTableSize - 1))))];
}

void HdrToneMap::ConvertRowScalar(const uint16_t* source, uint8_t* target, size_t width) const {
    for (size_t x = 0; x < width; ++x, source += 4, target += 4) {
        const float red = Bounded(HalfToFloat(source[0]) * gain);
        const float green = Bounded(HalfToFloat(source[1]) * gain);
        const float blue = Bounded(HalfToFloat(source[2]) * gain);
        // Needs the finite bound: an infinite channel would make the scale 0 and its own product
        // NaN, while kLargest scales back to about 1.
        const float scale = 1.0f / std::max({red, green, blue, 1.0f});
        target[0] = Encoded(std::min(blue * scale, 1.0f));
        target[1] = Encoded(std::min(green * scale, 1.0f));
        target[2] = Encoded(std::min(red * scale, 1.0f));
        target[3] = 255;
    }
}

#ifdef QM_HDR_SSE2

namespace {

// Four half floats, one in the low 16 bits of each lane, to four floats,
// exactly (subnormals through a multiplication by 2^112, infinities and
// NaN by their exponent).
inline __m128 HalvesToFloats(__m128i halves) {
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFF);
    // The shift by 13 leaves the half's exponent bias in place, and this factor corrects it:
    // 0x3C00 shifted reads as 2^-112 and becomes 1.0. Subnormal halves pass through as subnormal
    // floats, so the processor's denormals-are-zero mode would turn them into 0.
    const __m128 subnormalScale = _mm_castsi128_ps(_mm_set1_epi32((254 - 15) << 23));
    const __m128i largestFinite = _mm_set1_epi32(0x7BFF);
    const __m128i floatInfinity = _mm_set1_epi32(255 << 23);
    const __m128i magnitude = _mm_and_si128(halves, magnitudeMask);
    const __m128i sign = _mm_slli_epi32(_mm_xor_si128(halves, magnitude), 16);
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(magnitude, 13)), subnormalScale);
    // Scaling takes exponent 31 only to 143, so OR-ing in all eight exponent bits restores
    // infinity or NaN.
    const __m128i infinite = _mm_and_si128(_mm_cmpgt_epi32(magnitude, largestFinite), floatInfinity);
    return _mm_or_ps(scaled, _mm_castsi128_ps(_mm_or_si128(sign, infinite)));
}

}  // namespace

// Four pixels at a time: their halves become floats, are turned into one
// vector per channel (R, G, B; alpha is dropped), and take the same steps
// as in ConvertRowScalar, lane by lane.
void HdrToneMap::ConvertRow(const uint16_t* source, uint8_t* target, size_t width) const {
    const __m128 gains = _mm_set1_ps(gain);
    // _mm_max_ps returns its second operand when either is NaN, so zero must stay second in
    // `bounded`.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 largest = _mm_set1_ps(kLargest);
    const __m128 lastIndex = _mm_set1_ps(static_cast<float>(kTableSize - 1));
    const __m128i noHalves = _mm_setzero_si128();
    // max(NaN, 0) is 0, as in Bounded.
    const auto bounded = [&](__m128 v) { return _mm_min_ps(_mm_max_ps(_mm_mul_ps(v, gains), zero), largest); };
    const auto indices = [&](__m128 v, __m128 scale) {
        const __m128 linear = _mm_min_ps(_mm_mul_ps(v, scale), one);
        // Rounds by the current mode, as lrint does in Encoded, so halfway positions pick the same
        // entry.
        return _mm_cvtps_epi32(_mm_min_ps(_mm_mul_ps(_mm_sqrt_ps(linear), lastIndex), lastIndex));
    };
    // _mm_store_si128 needs the 16-byte alignment. Red indices fill 0 to 3, green 4 to 7, blue 8
    // to 11.
    alignas(16) int32_t index[12];
    size_t x = 0;
    for (; x + 4 <= width; x += 4, source += 16, target += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8));
        __m128 red = HalvesToFloats(_mm_unpacklo_epi16(first, noHalves));
        __m128 green = HalvesToFloats(_mm_unpackhi_epi16(first, noHalves));
        __m128 blue = HalvesToFloats(_mm_unpacklo_epi16(second, noHalves));
        __m128 alpha = HalvesToFloats(_mm_unpackhi_epi16(second, noHalves));
        // Until here each vector holds one whole pixel, despite its name; afterwards each holds
        // one channel of four pixels.
        _MM_TRANSPOSE4_PS(red, green, blue, alpha);
        red = bounded(red);
        green = bounded(green);
        blue = bounded(blue);
        const __m128 scale = _mm_div_ps(one, _mm_max_ps(_mm_max_ps(red, green), _mm_max_ps(blue, one)));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), indices(red, scale));
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 4), indices(green, scale));
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 8), indices(blue, scale));
        for (int p = 0; p < 4; ++p) {
            target[p * 4 + 0] = table[index[8 + p]];
            target[p * 4 + 1] = table[index[4 + p]];
            target[p * 4 + 2] = table[index[p]];
            target[p * 4 + 3] = 255;
        }
    }
    // Both pointers have already advanced past the converted pixels; a width of 10 leaves 2 for
    // this call.
    ConvertRowScalar(source, target, width - x);
}

bool HdrToneMap::UsesSse2() { return true; }

#else

void HdrToneMap::ConvertRow(const uint16_t* source, uint8_t* target, size_t width) const {
    ConvertRowScalar(source, target, width);
}

bool HdrToneMap::UsesSse2() { return false; }

#endif
