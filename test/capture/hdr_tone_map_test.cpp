// The scRGB to sRGB operator: every half-float value on every channel, at
// several SDR white levels, against the operator computed exactly, and the
// SSE2 path against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "capture/hdr_tone_map.h"

namespace {

// One pixel a half-float value: R, G and B run through all 65536 values,
// each shifted against the others so that channel order matters.
std::vector<uint16_t> EveryHalfValue() {
    std::vector<uint16_t> picture(65536 * 4);
    for (uint32_t i = 0; i < 65536; ++i) {
        picture[i * 4 + 0] = static_cast<uint16_t>(i);
        picture[i * 4 + 1] = static_cast<uint16_t>(i + 21845);
        picture[i * 4 + 2] = static_cast<uint16_t>(i + 43690);
        picture[i * 4 + 3] = HdrToneMap::FloatToHalf(1.0f);
    }
    return picture;
}

class ToneMapAtWhite : public ::testing::TestWithParam<float> {};

TEST_P(ToneMapAtWhite, EveryValueIsWithinTheStatedErrorOfTheReference) {
    const float white = GetParam();
    const HdrToneMap toneMap(white);
    const std::vector<uint16_t> picture = EveryHalfValue();
    const size_t pixels = picture.size() / 4;
    std::vector<uint8_t> converted(pixels * 4);
    toneMap.ConvertRow(picture.data(), converted.data(), pixels);
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const auto expected = HdrToneMap::ReferencePixel(HdrToneMap::HalfToFloat(picture[i * 4]),
                                                         HdrToneMap::HalfToFloat(picture[i * 4 + 1]),
                                                         HdrToneMap::HalfToFloat(picture[i * 4 + 2]), white);
        for (int c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(converted[i * 4 + c] - expected[c]));
        }
        ASSERT_LE(worst, HdrToneMap::kMaxError) << "pixel " << i;
    }
}

TEST_P(ToneMapAtWhite, Sse2PathGivesWhatThePlainPathGives) {
    const HdrToneMap toneMap(GetParam());
    const std::vector<uint16_t> picture = EveryHalfValue();
    const size_t pixels = picture.size() / 4;
    std::vector<uint8_t> fast(pixels * 4);
    std::vector<uint8_t> plain(pixels * 4);
    // An odd width: the last pixel takes the plain path's tail.
    toneMap.ConvertRow(picture.data(), fast.data(), pixels - 1);
    toneMap.ConvertRowScalar(picture.data(), plain.data(), pixels - 1);
    EXPECT_EQ(fast, plain);
}

INSTANTIATE_TEST_SUITE_P(WhiteLevels, ToneMapAtWhite, ::testing::Values(80.0f, 203.0f, 240.0f, 480.0f));

// Values in units of the SDR white level, and the B, G, R, A they become.
struct KnownPixel {
    const char* what;
    float red, green, blue;
    std::array<uint8_t, 4> bgra;
};

const KnownPixel kKnownPixels[] = {
    {"black", 0, 0, 0, {0, 0, 0, 255}},
    {"SDR white", 1, 1, 1, {255, 255, 255, 255}},
    {"twice SDR white", 2, 2, 2, {255, 255, 255, 255}},
    {"sRGB middle grey", 0.214041f, 0.214041f, 0.214041f, {128, 128, 128, 255}},
    {"red at SDR white", 1, 0, 0, {0, 0, 255, 255}},
    // A bright orange keeps its hue: green stays half of red, linearly.
    {"orange at four times SDR white", 4, 2, 0, {0, 188, 255, 255}},
    {"out of gamut", -0.5f, 0.5f, 1, {255, 188, 0, 255}},
};

TEST(ToneMap, KnownPixelsAtTheWhiteLevel) {
    const float white = 203.0f;
    const HdrToneMap toneMap(white);
    const float toScRgb = white / HdrToneMap::kScRgbNits;
    for (const KnownPixel& known : kKnownPixels) {
        const uint16_t pixel[4] = {HdrToneMap::FloatToHalf(known.red * toScRgb),
                                   HdrToneMap::FloatToHalf(known.green * toScRgb),
                                   HdrToneMap::FloatToHalf(known.blue * toScRgb), HdrToneMap::FloatToHalf(1.0f)};
        uint8_t converted[4];
        toneMap.ConvertRow(pixel, converted, 1);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(converted[c], known.bgra[c], HdrToneMap::kMaxError) << known.what << " channel " << c;
        }
    }
}

TEST(ToneMap, WhiteLevelOutsideWhatDisplaysHaveIsTheDefault) {
    for (float white : {0.0f, -10.0f, NAN, INFINITY}) {
        EXPECT_EQ(HdrToneMap(white).SdrWhiteNits(), HdrToneMap::kScRgbNits) << white;
    }
}

TEST(ToneMap, HalfFloatsConvertBothWaysExactly) {
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t half = static_cast<uint16_t>(i);
        const float value = HdrToneMap::HalfToFloat(half);
        if (std::isnan(value)) {
            EXPECT_EQ((half & 0x7C00), 0x7C00) << i;
            continue;
        }
        ASSERT_EQ(HdrToneMap::FloatToHalf(value), half) << i;
    }
    EXPECT_EQ(HdrToneMap::HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HdrToneMap::HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(HdrToneMap::HalfToFloat(0x7BFF), 65504.0f);
}

}  // namespace
