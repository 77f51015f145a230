'use strict';
// Capture objects with `moves: true`: frames carry the copies to apply
// before their tiles, and a receiver that applies both keeps the screen
// within the JPEG error. Without the option, frames are as they always were.
const test = require('node:test');
const assert = require('node:assert/strict');
const jpeg = require('jpeg-js');
const { loadTestModule, scriptPlatform } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');

const native = loadTestModule();
const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);

const WIDTH = 300; // output 0 of the standard layout: 3 x 2 tiles
const HEIGHT = 200;

// The view at page row `top` of a tall page whose rows all differ, in
// bands that JPEG keeps well. B, G, R, A.
function pageView(top) {
  const pixels = Buffer.alloc(WIDTH * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) {
    const row = y + top;
    for (let x = 0; x < WIDTH; x++) {
      const i = (y * WIDTH + x) * 4;
      pixels[i] = (row * 5 + (x >> 4) * 9) & 255;
      pixels[i + 1] = (row * 3) & 255;
      pixels[i + 2] = ((x >> 3) * 13 + (row >> 3) * 7) & 255;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

// The receiver: copies each move (as it stood before the copy), then draws
// the tiles. Pixels are B, G, R, A like the screen's.
class Canvas {
  constructor() { this.pixels = Buffer.alloc(WIDTH * HEIGHT * 4); }

  apply(frame) {
    for (const m of frame.moves || []) {
      const before = Buffer.from(this.pixels);
      for (let j = 0; j < m.height; j++) {
        const from = ((m.fromY + j) * WIDTH + m.fromX) * 4;
        before.copy(this.pixels, ((m.y + j) * WIDTH + m.x) * 4, from, from + m.width * 4);
      }
    }
    for (const tile of frame.tiles) {
      const image = jpeg.decode(tile.data, { useTArray: true });
      for (let j = 0; j < tile.height; j++) {
        for (let i = 0; i < tile.width; i++) {
          const s = (j * tile.width + i) * 4;
          const d = ((tile.y + j) * WIDTH + tile.x + i) * 4;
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
    return sum / (WIDTH * HEIGHT * 3);
  }
}

function frameOf(capture, pixels, time, script = () => {}) {
  platform.queueFrame(pixels, time);
  script();
  return capture.getFrame();
}

function openStreamed(options, top) {
  native.stopCapture();
  scriptPlatform(platform);
  const capture = openCapture(0, options);
  const canvas = new Canvas();
  for (let time = 1; time <= 5; time++) canvas.apply(frameOf(capture, pageView(top), time));
  return { capture, canvas };
}

test('moves: a scroll arrives as its move and the exposed tiles; the receiver keeps the screen', async (t) => {
  const ways = [
    // As DXGI reports it: the move, and the exposed rows as dirty.
    { name: 'move rectangles', script: (dy) => {
      platform.setMoveRects([[0, Math.max(dy, 0), 0, Math.max(-dy, 0), WIDTH, HEIGHT - Math.max(dy, 0)]]);
      const top = dy > 0 ? HEIGHT - dy : 0;
      platform.setDirtyRects([[0, top, WIDTH, top + Math.abs(dy)]]);
    } },
    // As the Linux providers report it: only the damage.
    { name: 'a dirty rectangle', script: () => platform.setDirtyRects([[0, 0, WIDTH, HEIGHT]]) },
  ];
  for (const way of ways) {
    await t.test(way.name, () => {
      let top = 300;
      const { capture, canvas } = openStreamed({ moves: true }, top);
      try {
        let time = 10;
        for (const dy of [40, 40, -40, 40, -40, -40]) {
          top += dy;
          const frame = frameOf(capture, pageView(top), ++time, () => way.script(dy));
          assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles', 'moves']);
          assert.deepEqual(frame.moves, [
            { fromX: 0, fromY: Math.max(dy, 0), x: 0, y: Math.max(-dy, 0), width: WIDTH, height: HEIGHT - 40 },
          ], `scroll by ${dy}`);
          const exposed = dy > 0 ? [HEIGHT - dy, HEIGHT] : [0, -dy];
          for (const tile of frame.tiles) {
            assert.ok(tile.y < exposed[1] && tile.y + tile.height > exposed[0], `tile ${tile.x},${tile.y} after ${dy}`);
          }
          canvas.apply(frame);
        }
        // Against a receiver of one keyframe of the same screen.
        capture.requestKeyframe();
        const keyframe = capture.getFrame();
        assert.equal(keyframe.tiles.length, 6);
        assert.deepEqual(keyframe.moves, []);
        const fresh = new Canvas();
        fresh.apply(keyframe);
        const screen = pageView(top);
        assert.ok(canvas.error(screen) <= fresh.error(screen) * 1.25 + 0.25,
          `error ${canvas.error(screen)} against a keyframe's ${fresh.error(screen)}`);
      } finally {
        capture.close();
      }
    });
  }
});

test('moves: without the option a frame has its four keys and every changed tile', () => {
  const { capture } = openStreamed(undefined, 0);
  try {
    const frame = frameOf(capture, pageView(40), 10, () => {
      platform.setMoveRects([[0, 40, 0, 0, WIDTH, HEIGHT - 40]]);
      platform.setDirtyRects([[0, HEIGHT - 40, WIDTH, HEIGHT]]);
    });
    assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles']);
    assert.equal(frame.tiles.length, 6);
  } finally {
    capture.close();
  }
});

test('moves: the option is checked at the edge, and only capture objects take it', () => {
  scriptPlatform(platform);
  const cases = [
    { call: () => openCapture(0, { moves: 'yes' }), error: TypeError, message: "openCapture: option 'moves' must be true or false; got a string" },
    { call: () => openCapture(0, { moves: 1 }), error: TypeError, message: "openCapture: option 'moves' must be true or false; got 1" },
    { call: () => openCapture(0, { bogus: 1 }), error: TypeError, message: "openCapture: unknown option 'bogus'; the options are refresh, refreshQuality, threads, moves" },
    { call: () => native.startCapture({ moves: true }), error: TypeError, message: "startCapture: unknown option 'moves'; the options are refresh, refreshQuality, threads" },
  ];
  for (const c of cases) assert.throws(c.call, { name: c.error.name, message: c.message });
  for (const moves of [true, false, undefined]) openCapture(0, { moves }).close();
});
