#pragma once

// The 16-byte vector operations of the tile change test, on the processor's
// own vector unit: SSE2 on x86-64, NEON on 64-bit Arm. One chunk is four
// B, G, R, X pixels of a row; the test compares a chunk of the current frame
// with the same chunk of the stored one.

#include <cstddef>
#include <cstdint>

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#define QM_BYTE_CHUNK_NEON 1
#else
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace byte_chunk {

#if defined(QM_BYTE_CHUNK_NEON)

using Chunk = uint8x16_t;

inline Chunk Load(const uint8_t* p) { return vld1q_u8(p); }

// 0xFF in each byte where a and b are equal, 0 elsewhere.
inline Chunk EqualBytes(Chunk a, Chunk b) { return vceqq_u8(a, b); }

inline Chunk BothEqual(Chunk a, Chunk b) { return vandq_u8(a, b); }

// Whether every byte of an EqualBytes result says equal.
inline bool AllEqual(Chunk equal) { return vminvq_u8(equal) == 0xFF; }

// The sums of absolute byte differences of the low and the high 8 bytes.
inline void HalfDifferences(Chunk a, Chunk b, int& low, int& high) {
    const uint8x16_t difference = vabdq_u8(a, b);
    low = vaddlv_u8(vget_low_u8(difference));
    high = vaddlv_u8(vget_high_u8(difference));
}

inline void PrefetchLine(const uint8_t* p) { __builtin_prefetch(p); }

#else

using Chunk = __m128i;

inline Chunk Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 0xFF in each byte where a and b are equal, 0 elsewhere.
inline Chunk EqualBytes(Chunk a, Chunk b) { return _mm_cmpeq_epi8(a, b); }

inline Chunk BothEqual(Chunk a, Chunk b) { return _mm_and_si128(a, b); }

// Whether every byte of an EqualBytes result says equal.
inline bool AllEqual(Chunk equal) { return _mm_movemask_epi8(equal) == 0xFFFF; }

// The sums of absolute byte differences of the low and the high 8 bytes.
inline void HalfDifferences(Chunk a, Chunk b, int& low, int& high) {
    const __m128i sums = _mm_sad_epu8(a, b);
    low = _mm_cvtsi128_si32(sums);
    high = _mm_extract_epi16(sums, 4);
}

inline void PrefetchLine(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

#endif

}  // namespace byte_chunk
