'use strict';
// Writes the whole screen to one JPEG file.
//
//   npm install quillmere-native jpeg-js
//   node screenshot.js [file.jpg] [output-index]
//
// The first frame of a session carries every tile, so it is the whole
// picture: its tiles are decoded, put in their places and encoded as one
// JPEG. The module hands out tiles only; jpeg-js (pure JavaScript) does the
// decoding and encoding.
const fs = require('node:fs');
const qm = require('quillmere-native');

let jpeg;
try {
  jpeg = require('jpeg-js');
} catch {
  console.error('screenshot.js decodes and encodes JPEG with jpeg-js: npm install jpeg-js');
  process.exit(1);
}

// The first frame after startCapture: every tile of the output.
async function firstFrame(output) {
  if (!qm.startCapture(output)) throw new Error(`no display to capture (output ${output}, DISPLAY=${process.env.DISPLAY})`);
  try {
    for await (const frame of qm.frames()) return frame;
    throw new Error('the session ended before its first frame');
  } finally {
    qm.stopCapture();
  }
}

// One picture of R, G, B, A bytes from the frame's tiles. A tile is a JPEG,
// or, if the module could not compress it, raw B, G, R, A bytes.
function compose(frame) {
  const picture = Buffer.alloc(frame.width * frame.height * 4);
  for (const tile of frame.tiles) {
    const rgba = isJpeg(tile.data) ? decode(tile.data) : bgraToRgba(tile.data);
    const rowBytes = tile.width * 4;
    for (let row = 0; row < tile.height; row++) {
      rgba.copy(picture, ((tile.y + row) * frame.width + tile.x) * 4, row * rowBytes, (row + 1) * rowBytes);
    }
  }
  return picture;
}

function isJpeg(data) {
  return data[0] === 0xff && data[1] === 0xd8;
}

function decode(data) {
  const pixels = jpeg.decode(data, { useTArray: true, formatAsRGBA: true }).data;
  return Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength);
}

function bgraToRgba(bgra) {
  const rgba = Buffer.from(bgra);
  for (let i = 0; i < rgba.length; i += 4) [rgba[i], rgba[i + 2]] = [rgba[i + 2], rgba[i]];
  return rgba;
}

async function main() {
  const file = process.argv[2] || 'screen.jpg';
  const output = Number(process.argv[3] || 0);
  const frame = await firstFrame(output);
  const image = jpeg.encode({ data: compose(frame), width: frame.width, height: frame.height }, 90);
  fs.writeFileSync(file, image.data);
  console.log(`screenshot.js: wrote ${file} (${frame.width}x${frame.height}, ${frame.tiles.length} tiles)`);
}

main().catch((err) => {
  console.error(`screenshot.js: ${err.message}`);
  process.exit(1);
});
