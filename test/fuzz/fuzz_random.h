#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

// The seeded source of a fuzz run's cases: plain random values, and the
// values a buggy or hostile platform would hand over (the ends of the
// range, zero, one past a bound, a negative size).
class FuzzRandom {
public:
    explicit FuzzRandom(uint64_t seed) : engine_(seed) {}

    int64_t Between(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(engine_); }
    // True one time in `n`.
    bool OneIn(int64_t n) { return Between(1, n) == 1; }
    uint8_t Byte() { return static_cast<uint8_t>(Between(0, 255)); }

    // Mostly near [low, high], at times far outside it or at a limit of
    // int32_t.
    int32_t Int32Near(int32_t low, int32_t high) {
        switch (Between(0, 9)) {
            case 0: return Extreme();
            case 1: return static_cast<int32_t>(Between(int64_t{low} - 3, int64_t{low} + 3));
            case 2: return static_cast<int32_t>(Between(int64_t{high} - 3, int64_t{high} + 3));
            case 3: return static_cast<int32_t>(Between(std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
            default: return static_cast<int32_t>(Between(low, high));
        }
    }
    // The same for unsigned sizes.
    uint32_t Uint32Near(uint32_t low, uint32_t high) {
        switch (Between(0, 9)) {
            case 0: return static_cast<uint32_t>(Extreme());
            case 1: return static_cast<uint32_t>(std::max<int64_t>(0, Between(int64_t{low} - 2, int64_t{low} + 2)));
            case 2: return static_cast<uint32_t>(Between(high, int64_t{high} + 2));
            case 3: return static_cast<uint32_t>(Between(0, std::numeric_limits<uint32_t>::max()));
            default: return static_cast<uint32_t>(Between(low, high));
        }
    }

private:
    int32_t Extreme() {
        constexpr int32_t kValues[] = {0, 1, -1, 2, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max(),
                                       std::numeric_limits<int32_t>::max() - 1, 0x10000, 0x7FFF, -0x8000};
        return kValues[Between(0, sizeof(kValues) / sizeof(kValues[0]) - 1)];
    }

    std::mt19937_64 engine_;
};
