#pragma once

#include <dxgi1_6.h>

#include <cstddef>
#include <cstdint>

namespace standin {

// Bytes of one pixel of the desktop images the stand-in hands out.
inline uint32_t PixelBytes(DXGI_FORMAT format) { return format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4; }

// The 8-bit B, G, R, A picture that DuplicateOutput gives of an output in
// HDR, from its R, G, B, A half-float image: each channel clipped to [0, 1]
// and taken as it is for the 8-bit value (no transfer curve, no white
// level), the flat and dark picture of an 8-bit capture on an HDR desktop.
// test/windows/wine/hdr-pictures.js computes the same.
void HdrImageToBgra(const uint8_t* halves, size_t pixels, uint8_t* bgra);

}  // namespace standin
