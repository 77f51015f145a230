'use strict';
// What a receiver of frames with moves shows, for the suites: it copies
// each move (the rectangle as it stood before), then draws the tiles.
// Pixels are B, G, R, A like the screen's.
const jpeg = require('jpeg-js');

// The width x height view at page row `top` of a tall page whose rows all
// differ, in bands that JPEG keeps well. B, G, R, A.
function pageView(width, height, top) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = y + top;
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      pixels[i] = (row * 5 + (x >> 4) * 9) & 255;
      pixels[i + 1] = (row * 3) & 255;
      pixels[i + 2] = ((x >> 3) * 13 + (row >> 3) * 7) & 255;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.pixels = Buffer.alloc(width * height * 4);
  }

  apply(frame) {
    const w = this.width;
    for (const m of frame.moves || []) {
      const before = Buffer.from(this.pixels);
      for (let j = 0; j < m.height; j++) {
        const from = ((m.fromY + j) * w + m.fromX) * 4;
        before.copy(this.pixels, ((m.y + j) * w + m.x) * 4, from, from + m.width * 4);
      }
    }
    for (const tile of frame.tiles) {
      const image = jpeg.decode(tile.data, { useTArray: true });
      for (let j = 0; j < tile.height; j++) {
        for (let i = 0; i < tile.width; i++) {
          const s = (j * tile.width + i) * 4;
          const d = ((tile.y + j) * w + tile.x + i) * 4;
          this.pixels[d] = image.data[s + 2];
          this.pixels[d + 1] = image.data[s + 1];
          this.pixels[d + 2] = image.data[s];
        }
      }
    }
  }

  // Mean absolute difference of the colour bytes.
  error(screen) {
    let sum = 0;
    for (let i = 0; i < screen.length; i++) if (i % 4 !== 3) sum += Math.abs(this.pixels[i] - screen[i]);
    return sum / (this.width * this.height * 3);
  }
}

module.exports = { pageView, Canvas };
