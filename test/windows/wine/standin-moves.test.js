'use strict';
// Moves in the Windows module: DXGI's move rectangles, handed over upright
// by a capture opened with moves: true, and a receiver that applies them
// with the tiles keeps the screen within the JPEG error, on an unturned and
// a turned output.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openScreen } = require('./screen');
const { pageView, Canvas } = require('../../js/support/receiver');

const W = 384;
const H = 256;
const LAYOUT = [
  {
    description: 'Stand-in Graphics A',
    outputs: [
      { name: '\\\\.\\DISPLAY1', rect: [0, 0, W, H] },
      { name: '\\\\.\\DISPLAY2', rect: [W, 0, W + W, H], rotation: 90 },
    ],
  },
];
const { screen, native } = openScreen(LAYOUT);
const { createOpenCapture } = require(path.join(__dirname, '..', '..', '..', 'lib', 'capture.js'));
const { openCapture } = createOpenCapture(native);

test('DXGI move rectangles arrive as moves, and the receiver keeps the screen', async (t) => {
  for (const slot of [0, 1]) {
    await t.test(slot === 0 ? 'an unturned output' : 'an output turned by 90', () => {
      let top = 200;
      screen.use(slot);
      screen.setPicture(pageView(W, H, top));
      const capture = openCapture(slot, { moves: true });
      try {
        const canvas = new Canvas(W, H);
        for (let i = 0; i < 5; i++) {
          if (i > 0) screen.show(pageView(W, H, top), { dirty: [[0, 0, W, H]] });
          canvas.apply(capture.getFrame());
        }
        for (const dy of [40, -40, 40, 40]) {
          top += dy;
          const exposed = dy > 0 ? [0, H - dy, W, H] : [0, 0, W, -dy];
          screen.show(pageView(W, H, top), {
            dirty: [exposed],
            moves: [{ from: [0, Math.max(dy, 0)], to: [0, Math.max(-dy, 0), W, H - Math.max(dy, 0)] }],
          });
          const frame = capture.getFrame();
          assert.notEqual(frame, null, `scroll by ${dy}`);
          assert.deepEqual(frame.moves, [{ fromX: 0, fromY: Math.max(dy, 0), x: 0, y: Math.max(-dy, 0), width: W, height: H - 40 }]);
          for (const tile of frame.tiles) {
            assert.ok(tile.y < exposed[3] && tile.y + tile.height > exposed[1], `tile ${tile.x},${tile.y} after ${dy}`);
          }
          canvas.apply(frame);
        }
        capture.requestKeyframe();
        screen.show(pageView(W, H, top), { dirty: [[0, 0, W, H]] });
        const fresh = new Canvas(W, H);
        fresh.apply(capture.getFrame());
        const picture = pageView(W, H, top);
        assert.ok(canvas.error(picture) <= fresh.error(picture) * 1.25 + 0.25,
          `error ${canvas.error(picture)} against a keyframe's ${fresh.error(picture)}`);
      } finally {
        capture.close();
      }
    });
  }
});
