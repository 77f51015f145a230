'use strict';
// Capture objects on the real module: an Xvfb split into two RandR monitors
// side by side, one Capture each, each seeing only its own half.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { startXvfb } = require('../../viewer/xvfb');
const { REAL_MODULE, XPAINT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');

const WIDTH = 600;
const HEIGHT = 256;
const HALF = WIDTH / 2;
const SEED = 29;

function paint(display, ...args) {
  execFileSync(XPAINT, [display, ...args.map(String)]);
}

// The server may take a little longer than one frame wait to report what
// qm-xpaint drew.
function nextFrame(capture, attempts = 30) {
  for (let i = 0; i < attempts; i++) {
    const frame = capture.getFrame();
    if (frame !== null) return frame;
  }
  return null;
}

// The columns [left, left + width) of a B, G, R, A picture WIDTH pixels wide.
function crop(pixels, left, width) {
  const out = Buffer.alloc(width * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) pixels.copy(out, y * width * 4, (y * WIDTH + left) * 4, (y * WIDTH + left + width) * 4);
  return out;
}

// Monitors set with xrandr come without a notification: the list sees them
// at a later call.
function displaysNamed(native, names) {
  for (let i = 0; i < 100; i++) {
    const found = names.map((name) => native.listDisplays().find((d) => d.name === name));
    if (found.every(Boolean)) return found;
    execFileSync('sleep', ['0.01']);
  }
  throw new Error(`no monitors ${names.join(', ')} in ${JSON.stringify(native.listDisplays())}`);
}

test('two RandR monitors side by side, one Capture each', async (t) => {
  const xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
  const savedDisplay = process.env.DISPLAY;
  const native = require(REAL_MODULE);
  const { openCapture } = createOpenCapture(native);
  const captures = [];
  t.after(async () => {
    for (const capture of captures) capture.close();
    if (savedDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = savedDisplay;
    await xvfb.stop();
  });
  process.env.DISPLAY = xvfb.display;
  execFileSync('xrandr', ['-d', xvfb.display, '--setmonitor', 'QM-LEFT', `${HALF}/1x${HEIGHT}/1+0+0`, 'none']);
  execFileSync('xrandr', ['-d', xvfb.display, '--setmonitor', 'QM-RIGHT', `${HALF}/1x${HEIGHT}/1+${HALF}+0`, 'none']);
  const [left, right] = displaysNamed(native, ['QM-LEFT', 'QM-RIGHT']);
  paint(xvfb.display, 'pattern', SEED);
  const picture = blockPattern(WIDTH, HEIGHT, SEED);

  for (const display of [left, right]) captures.push(openCapture(display));
  const halves = [crop(picture, 0, HALF), crop(picture, HALF, HALF)];

  await t.test('each capture\'s burst is its own half of the screen', () => {
    captures.forEach((capture, i) => {
      assert.deepEqual([capture.width, capture.height, capture.display.x], [HALF, HEIGHT, i * HALF]);
      const frame = nextFrame(capture);
      assert.notEqual(frame, null);
      assert.deepEqual([frame.width, frame.height, frame.tiles.length], [HALF, HEIGHT, 6]);
      for (const tile of frame.tiles) {
        const error = tileError(halves[i], HALF, tile);
        assert.ok(error < JPEG_TOLERANCE, `capture ${i} tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)}`);
      }
    });
    // The first frame comes at once; the others need something drawn.
    for (let i = 1; i < 5; i++) {
      paint(xvfb.display, 'pattern', SEED);
      for (const capture of captures) assert.equal(nextFrame(capture).tiles.length, 6, `burst frame ${i + 1}`);
    }
    for (const capture of captures) assert.equal(capture.getFrame(), null, 'nothing drawn');
  });

  await t.test('a change on the right half reaches only the right capture, at its own coordinates', () => {
    paint(xvfb.display, 'rect', HALF + 140, 20, 40, 40, 'FFFFFF');
    const frame = nextFrame(captures[1]);
    assert.notEqual(frame, null);
    assert.deepEqual(frame.tiles.map((tile) => [tile.x, tile.y]), [[128, 0]]);
    assert.equal(nextFrame(captures[0], 5), null, 'the left half did not change');
  });

  await t.test('closing the left capture leaves the right one streaming', () => {
    captures[0].close();
    assert.equal(captures[0].getFrame(), null);
    paint(xvfb.display, 'rect', HALF + 10, 140, 40, 40, '00FF00');
    const frame = nextFrame(captures[1]);
    assert.notEqual(frame, null);
    assert.deepEqual(frame.tiles.map((tile) => [tile.x, tile.y]), [[0, 128]]);
  });
});
