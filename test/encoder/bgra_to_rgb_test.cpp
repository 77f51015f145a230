/*
 * Checks the pixel conversion in two steps: the plain loop against bytes worked out by hand, then
 * the SSSE3 form and the dispatching entry point against that loop on random pixels.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test/encoder/bgra_to_rgb.h"

namespace {

TEST(BgraToRgb, PlainLoopSwapsRedAndBlueAndDropsAlpha) {
    const uint8_t bgra[] = {10, 20, 30, 255, 1, 2, 3, 4};
    uint8_t rgb[6] = {};
    BgraToRgbPlain(bgra, rgb, 2);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{30, 20, 10, 3, 2, 1}));
}

// Exact-size buffers, so that the sanitizer run catches a read or write past
// either end of an odd-sized tile.
TEST(BgraToRgb, Ssse3EqualsThePlainLoopOnOddSizedTiles) {
    if (!HasSsse3()) GTEST_SKIP() << "no SSSE3 on this processor";
    std::mt19937 rng(5);
    // Only the product matters, as a tile is passed as one packed run: {15, 1}, {16, 1} and {17,
    // 3} give 15, 16 and 51 pixels, and {1, 1} is 4 source bytes, less than one 16-byte register.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {15, 1}, {16, 1}, {17, 3}, {5, 13},
                                         {86, 56}, {127, 1}, {1, 127}, {128, 128}, {33, 31}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        const size_t n = size_t(size.first) * size.second;
        std::vector<uint8_t> bgra(n * 4);
        for (uint8_t& b : bgra) b = uint8_t(rng());
        std::vector<uint8_t> fast(n * 3), plain(n * 3), dispatched(n * 3);
        BgraToRgbSsse3(bgra.data(), fast.data(), n);
        BgraToRgbPlain(bgra.data(), plain.data(), n);
        BgraToRgb(bgra.data(), dispatched.data(), n);
        EXPECT_TRUE(fast == plain);
        EXPECT_TRUE(dispatched == plain);
    }
}

}  // namespace
