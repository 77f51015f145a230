#pragma once

#include <cstddef>
#include <cstdint>

// The encoder hands TurboJPEG its B, G, R, X pixels in place and converts
// nothing. This conversion is test code: the reference R, G, B path that the
// encoder's tests compare its bytes with and the benchmark times.
//
// Converts `pixelCount` packed B, G, R, A pixels to packed R, G, B, dropping
// alpha: dst[3i] = src[4i + 2], dst[3i + 1] = src[4i + 1], dst[3i + 2] = src[4i].
// Uses the SSSE3 form when the processor has it, the plain loop otherwise.
void BgraToRgb(const uint8_t* src, uint8_t* dst, size_t pixelCount);

// The plain byte loop: the fall-back and the reference of the fast form.
void BgraToRgbPlain(const uint8_t* src, uint8_t* dst, size_t pixelCount);

// The SSSE3 shuffle. Call only when HasSsse3() is true.
void BgraToRgbSsse3(const uint8_t* src, uint8_t* dst, size_t pixelCount);

// Whether the processor running this code supports SSSE3 (checked once).
bool HasSsse3();
