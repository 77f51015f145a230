'use strict';
// Frames of the Windows module in the Windows Node.js, through real Desktop
// Duplication calls answered by the stand-in DLLs from a scripted screen.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');
const { random, step } = require('./changes');

// Not multiples of 128: the last column is 88 pixels wide, the last row 16 high.
const W = 600;
const H = 400;
const { screen, native } = openScreen([{ description: 'Stand-in Graphics', outputs: [{ rect: [0, 0, W, H] }] }]);

const GRID = [];
for (let y = 0; y < H; y += 128) {
  for (let x = 0; x < W; x += 128) GRID.push(`${x},${y} ${Math.min(128, W - x)}x${Math.min(128, H - y)}`);
}
const tileKeys = (frame) => frame.tiles.map((t) => `${t.x},${t.y} ${t.width}x${t.height}`);

function fill(picture, [l, t, r, b], [blue, green, red]) {
  for (let y = t; y < b; y++) {
    for (let x = l; x < r; x++) picture.set([blue, green, red, 255], (y * W + x) * 4);
  }
  return picture;
}

function assertPicture(frame, picture) {
  for (const tile of frame.tiles) {
    const error = tileError(picture, W, tile);
    assert.ok(error < JPEG_TOLERANCE, `tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)} on average`);
  }
}

// A session past its burst, showing `picture`.
function steadySession(picture) {
  native.stopCapture();
  screen.setPicture(picture);
  assert.equal(native.startCapture(), true);
  for (let i = 0; i < 5; i++) {
    if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
    assert.notEqual(native.getFrame(), null, `burst frame ${i + 1}`);
  }
}

test('frames from the stand-in screen', async (t) => {
  t.after(() => native.stopCapture());

  await t.test('the burst: five frames of every tile, each decoding to the picture', () => {
    const picture = blockPattern(W, H, 3);
    screen.setPicture(picture);
    assert.equal(native.startCapture(), true);
    for (let i = 0; i < 5; i++) {
      // The first frame of a duplication is the desktop as it is.
      if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
      const frame = native.getFrame();
      assert.notEqual(frame, null, `burst frame ${i + 1}`);
      assert.deepEqual([frame.width, frame.height], [W, H]);
      assert.deepEqual(tileKeys(frame), GRID);
      assertPicture(frame, picture);
    }
    screen.show(picture, { dirty: [[0, 0, W, H]] });
    assert.equal(native.getFrame(), null, 'the same picture again after the burst');
  });

  await t.test('a small change gives exactly its tiles', async (t2) => {
    const CASES = [
      { name: 'inside one tile', rect: [140, 150, 160, 170], tiles: ['128,128 128x128'] },
      { name: 'across four tiles', rect: [250, 100, 270, 140], tiles: ['128,0 128x128', '256,0 128x128', '128,128 128x128', '256,128 128x128'] },
      { name: 'the narrow corner tile', rect: [560, 390, 600, 400], tiles: ['512,384 88x16'] },
    ];
    const base = blockPattern(W, H, 5);
    steadySession(base);
    for (const c of CASES) {
      await t2.test(c.name, () => {
        const picture = fill(Buffer.from(base), c.rect, [250, 10, 10]);
        screen.show(picture);
        const frame = native.getFrame();
        assert.notEqual(frame, null);
        assert.deepEqual(tileKeys(frame), c.tiles);
        assertPicture(frame, picture);
        screen.show(base);
        assert.deepEqual(tileKeys(native.getFrame()), c.tiles, 'and back');
      });
    }
  });

  await t.test('a still screen gives null after the bounded wait', () => {
    steadySession(blockPattern(W, H, 6));
    const before = screen.counters();
    const started = process.hrtime.bigint();
    assert.equal(native.getFrame(), null);
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const after = screen.counters();
    assert.equal(after.lastTimeoutMs, 16);
    assert.equal(after.timeouts, before.timeouts + 1, 'the stand-in waited its full timeout');
    assert.ok(ms >= 15 && ms < 1000, `returned after ${ms.toFixed(1)} ms`);
  });

  await t.test('a frame with only a pointer move gives null after the burst', () => {
    steadySession(blockPattern(W, H, 7));
    screen.movePointer({ x: 10, y: 20 });
    assert.equal(native.getFrame(), null);
    assert.equal(screen.counters().consumedSerial, screen.serial, 'the frame was taken');
  });

  await t.test('a failed Map is a null frame and the next frame comes whole', () => {
    const base = blockPattern(W, H, 8);
    steadySession(base);
    const picture = fill(Buffer.from(base), [0, 0, 50, 50], [0, 0, 250]);
    screen.fail('Map', 'E_FAIL');
    screen.show(picture);
    assert.equal(native.getFrame(), null);
    const changed = fill(Buffer.from(picture), [590, 0, 600, 10], [0, 250, 0]);
    screen.show(changed);
    const frame = native.getFrame();
    assert.deepEqual(tileKeys(frame), ['0,0 128x128', '512,0 88x128'], 'the missed change arrives with the next');
    assertPicture(frame, changed);
    const counters = screen.counters();
    assert.equal(counters.releases, counters.frames, 'every frame acquired was released');
    assert.equal(counters.invalidCalls, 0);
  });

  // The capture copies only the rows that dirty and move rectangles name;
  // a frame without them is copied whole. The same run of changes, once
  // with rectangles and once without, must give the same tiles, byte for
  // byte: JPEG compression is a function of the pixels, and each tile the
  // encoder holds is what it sent, so any row the first run copied wrong
  // (or failed to copy) changes a tile it sends then or later. The capture
  // suite checks the frames themselves byte for byte.
  await t.test('dirty and move rectangles give the tiles of whole-frame copies', () => {
    const runs = [true, false].map((metadata) => {
      const picture = blockPattern(W, H, 10);
      steadySession(picture);
      const next = random(99);
      const frames = [];
      for (let i = 0; i < 200; i++) {
        step(screen, next, picture, { metadata });
        const frame = native.getFrame();
        frames.push(frame && frame.tiles.map((tile) => `${tile.x},${tile.y} ${tile.data.toString('base64')}`));
      }
      return frames;
    });
    assert.ok(runs[0].filter(Boolean).length > 100, 'most steps changed tiles');
    runs[0].forEach((tiles, i) => assert.deepEqual(tiles, runs[1][i], `step ${i}`));
  });

  await t.test('stopCapture releases every Direct3D and DXGI object', () => {
    steadySession(blockPattern(W, H, 9));
    assert.ok(screen.counters().liveObjects > 0);
    native.stopCapture();
    assert.equal(screen.counters().liveObjects, 0);
    assert.equal(screen.counters().invalidCalls, 0);
  });
});
