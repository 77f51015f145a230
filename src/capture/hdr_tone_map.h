#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Turns the scRGB picture of an output in HDR (linear light, BT.709
// primaries, 1.0 = 80 nits, one IEEE half float per channel, R, G, B, A)
// into the 8-bit sRGB B, G, R, A picture the tiles are made of.
//
// The operator, per pixel (alpha is dropped, the result is opaque):
//  1. Each channel c becomes v = c * 80 / sdrWhiteNits: the display's SDR
//     white becomes 1.0, so the windows of SDR programs on the HDR desktop
//     (most of what a desktop shows) come out exactly as on an SDR display.
//     Negative (out-of-gamut) values and NaN become 0.
//  2. A pixel brighter than SDR white (its largest channel m above 1) has
//     all three channels divided by m: the highlight keeps its hue and
//     saturation and is shown at SDR white's brightness, where clipping
//     each channel on its own would bleach it towards white or yellow.
//     8-bit sRGB has no room above SDR white, so nothing brighter is kept.
//  3. Each channel is encoded with the sRGB transfer curve and rounded to
//     8 bits.
//
// The fast paths look the encoded value up in a table indexed by the
// square root of the linear value, which spends the table's entries where
// the sRGB curve is steep. Every channel lands within kMaxError of
// ReferencePixel.
class HdrToneMap {
public:
    static constexpr float kScRgbNits = 80.0f;
    // Largest difference of a converted channel from the reference, in
    // 8-bit steps.
    static constexpr int kMaxError = 1;

    // `sdrWhiteNits` <= 0 or not finite means the Windows default, 80 nits.
    explicit HdrToneMap(float sdrWhiteNits = kScRgbNits);

    float SdrWhiteNits() const { return whiteNits; }

    // Converts `width` pixels of half-float R, G, B, A at `source` into
    // B, G, R, A bytes at `target`. SSE2 where the build has it.
    void ConvertRow(const uint16_t* source, uint8_t* target, size_t width) const;
    // The same in plain C++ with the same table: the path of builds without
    // SSE2, and what the SSE2 path is checked against.
    void ConvertRowScalar(const uint16_t* source, uint8_t* target, size_t width) const;
    // Whether ConvertRow uses SSE2.
    static bool UsesSse2();

    // The operator computed exactly, in double precision, for one pixel's
    // R, G, B: the 8-bit sRGB B, G, R, A it should become.
    static std::array<uint8_t, 4> ReferencePixel(double red, double green, double blue, double sdrWhiteNits);
    // IEEE half float to float, every value (subnormals, infinities, NaN).
    static float HalfToFloat(uint16_t half);
    // Float to the nearest IEEE half float, for building test pictures.
    static uint16_t FloatToHalf(float value);

private:
    static constexpr size_t kTableSize = 4096;

    uint8_t Encoded(float linear) const;

    float whiteNits;
    float gain;
    std::array<uint8_t, kTableSize> table{};
};
