'use strict';
// Capture objects on the real module: an Xvfb split into two RandR monitors
// side by side, one Capture each, each seeing only its own half, and every
// change on either half reaching its capture whatever the order of paints
// and frames on the two (they share one image of the screen's changed
// rows).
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

const TILE = 128;

// Paints a flat colour on the screen and on the test's own picture of it.
function paintRect(display, screen, [x, y, w, h], rgb) {
  paint(display, 'rect', x, y, w, h, rgb);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16));
  for (let row = y; row < y + h; row++) {
    for (let col = x; col < x + w; col++) screen.set([b, g, r, 255], (row * WIDTH + col) * 4);
  }
}

// The tiles of the half at `left` that the rectangle [x, y, w, h] of the
// screen touches, as "x,y" in the half's own pixels.
function tilesTouched(left, [x, y, w, h]) {
  const found = [];
  const from = Math.max(x, left) - left;
  const to = Math.min(x + w, left + HALF) - left;
  if (from >= to) return found;
  for (let ty = Math.floor(y / TILE) * TILE; ty < y + h; ty += TILE) {
    for (let tx = Math.floor(from / TILE) * TILE; tx < to; tx += TILE) found.push(`${tx},${ty}`);
  }
  return found;
}

// Every frame a capture has for what was drawn: until a few calls in a row
// bring nothing.
function drain(capture) {
  const frames = [];
  for (let empty = 0; empty < 3;) {
    const frame = capture.getFrame();
    if (frame === null) empty++;
    else { frames.push(frame); empty = 0; }
  }
  return frames;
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

  await t.test('changes on both halves, in any order of paints and frames, reach each capture exactly', async () => {
    const screen = Buffer.from(picture);
    const areas = { '<': [20, 30, 60, 40], '>': [HALF + 140, 150, 40, 40], '=': [HALF - 50, 60, 100, 30] };
    // < > =: paint the left half, the right half, across both. L R: a
    // frame of the left or right capture; l r: one asked for with
    // getFrameAsync, taken at the next step that names it in capitals.
    const orders = [
      ['both halves, then the left frame first', '<>LR'],
      ['both halves, then the right frame first', '<>RL'],
      ['across, the right frame first', '=RL'],
      ['across twice with a frame of each between', '=L=R'],
      ['the right painted while the left frame is being taken', 'l>L R'],
      ['across painted while the left frame is being taken', '=l=LR'],
      ['both frames in flight while painting', 'lr<=>LR'],
      ['the left frame in flight while the right one is taken and painted', 'l=R>RL'],
    ];
    let painted = 0;
    for (const [name, steps] of orders) {
      const touched = [new Set(), new Set()];
      const got = [[], []];
      const pending = [null, null];
      for (const step of steps) {
        const which = 'lLrR'.indexOf(step) >> 1;
        if (areas[step]) {
          painted++;
          const rgb = [painted * 47, 255 - painted * 29, painted * 83].map((c) => (c & 255).toString(16).padStart(2, '0')).join('');
          paintRect(xvfb.display, screen, areas[step], rgb);
          [0, 1].forEach((i) => tilesTouched(i * HALF, areas[step]).forEach((tile) => touched[i].add(tile)));
        } else if (step === 'l' || step === 'r') {
          pending[which] = captures[which].getFrameAsync();
        } else if (step === 'L' || step === 'R') {
          const frame = pending[which] ? await pending[which] : captures[which].getFrame();
          pending[which] = null;
          if (frame !== null) got[which].push(frame);
        }
      }
      const halves = [crop(screen, 0, HALF), crop(screen, HALF, HALF)];
      captures.forEach((capture, i) => {
        const frames = got[i].concat(drain(capture));
        const sent = new Map();
        for (const frame of frames) for (const tile of frame.tiles) sent.set(`${tile.x},${tile.y}`, tile);
        assert.deepEqual([...sent.keys()].sort(), [...touched[i]].sort(), `${name}: capture ${i}'s changed tiles`);
        for (const [key, tile] of sent) {
          const error = tileError(halves[i], HALF, tile);
          assert.ok(error < JPEG_TOLERANCE, `${name}: capture ${i} tile ${key} differs by ${error.toFixed(1)}`);
        }
      });
    }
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
