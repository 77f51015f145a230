'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTestModule, scriptPlatform, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');

const native = loadTestModule();
const platform = native.__testPlatform;

// 300 x 200: three columns (128, 128, 44) and two rows (128, 72) of tiles.
const WIDTH = 300;
const HEIGHT = 200;
const GRID = [];
for (const [y, h] of [[0, 128], [128, 72]]) {
  for (const [x, w] of [[0, 128], [128, 128], [256, 44]]) GRID.push({ x, y, width: w, height: h });
}

function startSession() {
  native.stopCapture();
  scriptPlatform(platform, [{ rect: [0, 0, WIDTH, HEIGHT], width: WIDTH, height: HEIGHT }]);
  assert.equal(native.startCapture(), true);
}

test('frames', async (t) => {
  t.beforeEach(startSession);
  t.after(() => native.stopCapture());

  await t.test('the five burst frames carry every tile, then an unchanged frame gives null', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 1);
    for (let i = 0; i < 7; i++) platform.queueFrame(pixels, 100 + i);
    for (let i = 0; i < 5; i++) {
      const frame = native.getFrame();
      assert.notEqual(frame, null, `burst frame ${i + 1}`);
      assert.deepEqual(frame.tiles.map(({ x, y, width, height }) => ({ x, y, width, height })), GRID);
    }
    assert.equal(native.getFrame(), null, 'nothing changed');
    assert.equal(native.getFrame(), null, 'still nothing');
    assert.equal(platform.queuedFrames(), 0, 'both later frames were captured');
  });

  await t.test('no new frame within the wait gives null', () => {
    assert.equal(native.getFrame(), null);
    assert.deepEqual(platform.calls('AcquireNextFrame').map((c) => c.timeoutMs), [16]);
  });

  await t.test('objects: key orders, sizes and JPEG tiles that decode to the frame', () => {
    const pixels = blockPattern(WIDTH, HEIGHT, 2);
    platform.queueFrame(pixels, 5);
    const frame = native.getFrame();
    assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles']);
    assert.deepEqual([frame.width, frame.height], [WIDTH, HEIGHT]);
    assert.ok(Array.isArray(frame.tiles));
    for (const tile of frame.tiles) {
      assert.deepEqual(Object.keys(tile), ['x', 'y', 'width', 'height', 'data']);
      assert.ok(Buffer.isBuffer(tile.data));
      assert.deepEqual([...tile.data.subarray(0, 2)], [0xFF, 0xD8], 'a JPEG image');
      const error = tileError(pixels, WIDTH, tile);
      assert.ok(error < JPEG_TOLERANCE, `tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)} on average`);
    }
  });

  await t.test('after the burst only the changed tile is sent', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 3);
    for (let i = 0; i < 5; i++) platform.queueFrame(pixels, i + 1);
    for (let i = 0; i < 5; i++) native.getFrame();
    // Paint the bottom-right (44 x 72) tile white.
    const changed = Buffer.from(pixels);
    for (let y = 128; y < HEIGHT; y++) changed.fill(0xFF, (y * WIDTH + 256) * 4, (y * WIDTH + WIDTH) * 4);
    platform.queueFrame(changed, 6);
    const frame = native.getFrame();
    assert.deepEqual(frame.tiles.map(({ x, y, width, height }) => ({ x, y, width, height })), [GRID[5]]);
  });

  await t.test('timestamps pass as plain numbers', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 4);
    const cases = [
      [0, 0],
      [123456789012345, 123456789012345],
      [-5, -5],
      [2n ** 53n + 1n, 2 ** 53],
      [2n ** 63n - 1n, 2 ** 63],
    ];
    for (const [given] of cases) platform.queueFrame(pixels, given);
    for (const [given, expected] of cases) {
      assert.equal(native.getFrame().timestamp, expected, `timestamp ${given}`);
    }
  });

  await t.test('tile data are copies that the module does not touch again', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 5);
    for (let i = 0; i < 3; i++) platform.queueFrame(pixels, i + 1);
    const first = native.getFrame();
    const kept = first.tiles.map((tile) => Buffer.from(tile.data));
    const buffers = new Set(first.tiles.map((tile) => tile.data.buffer));
    assert.equal(buffers.size, first.tiles.length, 'each tile has its own memory');
    for (const tile of first.tiles) tile.data.fill(0);

    const second = native.getFrame();
    second.tiles.forEach((tile, i) => assert.deepEqual(tile.data, kept[i], `tile ${i} of the second frame`));
    for (const tile of second.tiles) tile.data.fill(0xAA);
    assert.ok(first.tiles.every((tile) => tile.data.every((b) => b === 0)), 'first frame untouched');
    native.getFrame();
    assert.ok(second.tiles.every((tile) => tile.data.every((b) => b === 0xAA)), 'second frame untouched');
  });

  for (const [name, take] of [['getFrame', async () => native.getFrame()], ['getFrameAsync', () => native.getFrameAsync()]]) {
    await t.test(`${name}: a tile's ArrayBuffer is its own to transfer; the others and later frames keep their bytes`, async () => {
      const pixels = platform.patternPixels(WIDTH, HEIGHT, 6);
      for (let i = 0; i < 3; i++) platform.queueFrame(pixels, i + 1);
      const first = await take();
      const copies = first.tiles.map((tile) => Buffer.from(tile.data));
      assert.ok(first.tiles.every((tile) => tile.data.byteOffset === 0 && tile.data.buffer.byteLength === tile.data.length),
        'each Buffer spans its whole ArrayBuffer');
      const moved = structuredClone(first.tiles[1].data.buffer, { transfer: [first.tiles[1].data.buffer] });
      assert.equal(first.tiles[1].data.length, 0, 'the transferred tile is detached');
      assert.deepEqual(Buffer.from(moved), copies[1], 'and its bytes arrive whole');
      const second = await take();
      const third = await take();
      for (const [i, tile] of first.tiles.entries()) {
        if (i !== 1) assert.deepEqual(tile.data, copies[i], `tile ${i} of the first frame after two more frames`);
      }
      assert.equal(second.tiles.length, first.tiles.length);
      assert.equal(third.tiles.length, first.tiles.length);
      second.tiles.forEach((tile, i) => assert.deepEqual(tile.data, copies[i], `tile ${i} of the second frame`));
    });
  }

  await t.test('arguments to getFrame have no effect', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 6);
    platform.queueFrame(pixels, 1);
    platform.queueFrame(pixels, 2);
    const plain = native.getFrame();
    const withArguments = native.getFrame(1, 'two', null, { tiles: [] });
    assert.deepEqual(withArguments.tiles, plain.tiles);
  });
});
