#include "test/encoder/bgra_to_rgb.h"

#if defined(__x86_64__) || defined(_M_X64)
#define QM_HAS_X86_SIMD 1
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define QM_TARGET_SSSE3
#else
#define QM_TARGET_SSSE3 __attribute__((target("ssse3")))
#endif

void BgraToRgbPlain(const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    for (size_t i = 0; i < pixelCount; ++i) {
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
}

#if defined(QM_HAS_X86_SIMD)

QM_TARGET_SSSE3 void BgraToRgbSsse3(const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    // Each 16-byte block of four B, G, R, A pixels shuffles to 12 bytes of
    // R, G, B in its low lanes (the high four lanes zeroed by -1); four such
    // blocks are then packed into three 16-byte stores.
    const __m128i toRgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const uint8_t* s = src + 4 * i;
        uint8_t* d = dst + 3 * i;
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), toRgb);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), toRgb);
        __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), toRgb);
        __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), toRgb);
        // a0..a11 b0..b3 | b4..b11 c0..c7 | c8..c11 e0..e11
        __m128i out0 = _mm_or_si128(a, _mm_slli_si128(b, 12));
        __m128i out1 = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8));
        __m128i out2 = _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), out2);
    }
    BgraToRgbPlain(src + 4 * i, dst + 3 * i, pixelCount - i);
}

bool HasSsse3() {
    static const bool supported = [] {
#if defined(_MSC_VER) && !defined(__clang__)
        int info[4] = {0, 0, 0, 0};
        __cpuid(info, 1);
        return (info[2] & (1 << 9)) != 0;
#else
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
#endif
    }();
    return supported;
}

#else

// Off x86 there is no SSSE3: HasSsse3() is false, so nothing dispatches
// here, and a caller that does anyway gets the same bytes from the plain loop.
void BgraToRgbSsse3(const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    BgraToRgbPlain(src, dst, pixelCount);
}

bool HasSsse3() { return false; }

#endif

void BgraToRgb(const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    if (HasSsse3()) {
        BgraToRgbSsse3(src, dst, pixelCount);
    } else {
        BgraToRgbPlain(src, dst, pixelCount);
    }
}
