'use strict';
// Capture objects with `moves: true`: frames carry the copies to apply
// before their tiles, and a receiver that applies both keeps the screen
// within the JPEG error. Without the option, frames are as they always were.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTestModule, scriptPlatform } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');
const { pageView, Canvas } = require('./support/receiver');

const native = loadTestModule();
const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);

const WIDTH = 300; // output 0 of the standard layout: 3 x 2 tiles
const HEIGHT = 200;
const view = (top) => pageView(WIDTH, HEIGHT, top);

function frameOf(capture, pixels, time, script = () => {}) {
  platform.queueFrame(pixels, time);
  script();
  return capture.getFrame();
}

function openStreamed(options, top) {
  native.stopCapture();
  scriptPlatform(platform);
  const capture = openCapture(0, options);
  const canvas = new Canvas(WIDTH, HEIGHT);
  for (let time = 1; time <= 5; time++) canvas.apply(frameOf(capture, view(top), time));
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
          const frame = frameOf(capture, view(top), ++time, () => way.script(dy));
          assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles', 'protectedContentMasked', 'moves']);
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
        const fresh = new Canvas(WIDTH, HEIGHT);
        fresh.apply(keyframe);
        const screen = view(top);
        assert.ok(canvas.error(screen) <= fresh.error(screen) * 1.25 + 0.25,
          `error ${canvas.error(screen)} against a keyframe's ${fresh.error(screen)}`);
      } finally {
        capture.close();
      }
    });
  }
});

test('moves: without the option a frame has a Capture\'s keys and every changed tile', () => {
  const { capture } = openStreamed(undefined, 0);
  try {
    const frame = frameOf(capture, view(40), 10, () => {
      platform.setMoveRects([[0, 40, 0, 0, WIDTH, HEIGHT - 40]]);
      platform.setDirtyRects([[0, HEIGHT - 40, WIDTH, HEIGHT]]);
    });
    assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles', 'protectedContentMasked']);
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
    { call: () => openCapture(0, { bogus: 1 }), error: TypeError, message: "openCapture: unknown option 'bogus'; the options are refresh, refreshQuality, threads, quality, maxFps, subsampling, hdr, restoreToken, moves, sharedBuffer" },
    { call: () => native.startCapture({ moves: true }), error: TypeError, message: "startCapture: unknown option 'moves'; the options are refresh, refreshQuality, threads, quality, maxFps, subsampling, hdr, restoreToken" },
  ];
  for (const c of cases) assert.throws(c.call, { name: c.error.name, message: c.message });
  for (const moves of [true, false, undefined]) openCapture(0, { moves }).close();
});

// Two Captures of one output share its platform capture: the one with moves
// gets them with the rows it has not seen, whichever of the two took the
// frame; the one without gets its frames as it always did.
test('moves: of two Captures of one output, only the one that asked gets moves', () => {
  native.stopCapture();
  scriptPlatform(platform);
  const withMoves = openCapture(0, { moves: true });
  const without = openCapture(0);
  try {
    let top = 300;
    let time = 0;
    for (let i = 0; i < 5; i++) {
      platform.queueFrame(view(top), ++time);
      assert.notEqual(withMoves.getFrame(), null);
      assert.notEqual(without.getFrame(), null);
    }
    for (const first of ['with', 'without']) {
      top += 40;
      platform.queueFrame(view(top), ++time);
      platform.setMoveRects([[0, 40, 0, 0, WIDTH, HEIGHT - 40]]);
      platform.setDirtyRects([[0, HEIGHT - 40, WIDTH, HEIGHT]]);
      const order = first === 'with' ? [withMoves, without] : [without, withMoves];
      const [a, b] = order.map((capture) => capture.getFrame());
      const [moved, plain] = first === 'with' ? [a, b] : [b, a];
      assert.deepEqual(moved.moves, [{ fromX: 0, fromY: 40, x: 0, y: 0, width: WIDTH, height: HEIGHT - 40 }], `${first} first`);
      assert.ok(moved.tiles.every((tile) => tile.y + tile.height > HEIGHT - 40), `${first} first: only the exposed row of tiles`);
      assert.equal('moves' in plain, false, `${first} first`);
      assert.equal(plain.tiles.length, 6, `${first} first: every tile changed`);
    }
  } finally {
    withMoves.close();
    without.close();
  }
});
