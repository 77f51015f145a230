'use strict';
// Pictures for an output in HDR on the stand-in screen: R, G, B, A half
// floats in scRGB (linear, 1.0 = 80 nits), and the 8-bit B, G, R, A
// pictures a capture of them should give: the module's tone map at a given
// SDR white level, and the stand-in's DuplicateOutput picture of an HDR
// desktop (test/windows/standin/hdr_image.h).
const SCRGB_NITS = 80;

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

// Float to the nearest half float (finite values of a picture's range).
function toHalf(value) {
  f32[0] = value;
  const bits = u32[0];
  const sign = (bits >>> 16) & 0x8000;
  const magnitude = Math.abs(value);
  if (magnitude < 2 ** -14) return sign | Math.round(magnitude * 2 ** 24);
  const exponent = Math.floor(Math.log2(magnitude));
  let mantissa = Math.round((magnitude / 2 ** exponent - 1) * 1024);
  let biased = exponent + 15;
  if (mantissa === 1024) {
    mantissa = 0;
    biased += 1;
  }
  return sign | (biased << 10) | mantissa;
}

function fromHalf(half) {
  const exponent = (half >> 10) & 0x1f;
  const mantissa = half & 0x3ff;
  const value = exponent === 0 ? mantissa * 2 ** -24 : (1 + mantissa / 1024) * 2 ** (exponent - 15);
  return half & 0x8000 ? -value : value;
}

// A w x h picture of 32-pixel blocks, each one colour `colour(bx, by)`
// ([r, g, b] in scRGB), as half floats; alpha 1.
function hdrBlocks(w, h, colour) {
  const picture = Buffer.alloc(w * h * 8);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = colour(x >> 5, y >> 5);
      [r, g, b, 1].forEach((v, c) => picture.writeUInt16LE(toHalf(v), (y * w + x) * 8 + c * 2));
    }
  }
  return picture;
}

// The halves' values, per pixel.
function* pixels(picture) {
  for (let i = 0; i < picture.length; i += 8) {
    yield [0, 2, 4].map((c) => fromHalf(picture.readUInt16LE(i + c)));
  }
}

function srgb(linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * linear ** (1 / 2.4) - 0.055;
}

// The module's operator (src/capture/hdr_tone_map.h): SDR white to 1, a
// pixel brighter than that divided by its largest channel, sRGB-encoded.
function toneMapped(picture, sdrWhiteNits = SCRGB_NITS) {
  const out = Buffer.alloc(picture.length / 2);
  let i = 0;
  for (const rgb of pixels(picture)) {
    const v = rgb.map((c) => Math.max(c * SCRGB_NITS / sdrWhiteNits, 0));
    const largest = Math.max(...v, 1);
    out.set([...v.reverse().map((c) => Math.round(255 * srgb(c / largest))), 255], i);
    i += 4;
  }
  return out;
}

// What the stand-in's DuplicateOutput shows of an HDR desktop: each channel
// clipped to [0, 1] and taken as the 8-bit value.
function clippedEightBit(picture) {
  const out = Buffer.alloc(picture.length / 2);
  let i = 0;
  for (const rgb of pixels(picture)) {
    out.set([...rgb.reverse().map((c) => Math.round(255 * Math.min(Math.max(c, 0), 1))), 255], i);
    i += 4;
  }
  return out;
}

module.exports = { hdrBlocks, toneMapped, clippedEightBit, toHalf, fromHalf, SCRGB_NITS };
