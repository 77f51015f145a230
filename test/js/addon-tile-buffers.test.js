'use strict';
// The memory behind a frame's tiles, through a Capture's ways of taking
// frames: each tile's Buffer is its own ArrayBuffer, kept bytes stay as
// they were, and one transferred away detaches no other tile. With
// `sharedBuffer: true` the tiles are views into one Buffer a frame.
const test = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const { loadTestModule, scriptPlatform, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');

const native = loadTestModule();
const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);

// 300 x 200: six tiles.
const WIDTH = 300;
const HEIGHT = 200;
const TILES = 6;

function scriptOneOutput() {
  native.stopCapture();
  scriptPlatform(platform, [{ rect: [0, 0, WIDTH, HEIGHT], width: WIDTH, height: HEIGHT }]);
}

// Each way a script takes a Capture's frames, as a function that queues a
// picture and returns the next frame.
const WAYS = [
  ['getFrame', (capture) => async (pixels, time) => {
    platform.queueFrame(pixels, time);
    return capture.getFrame();
  }],
  ['getFrameAsync', (capture) => (pixels, time) => {
    platform.queueFrame(pixels, time);
    return capture.getFrameAsync();
  }],
  ['frames()', (capture) => {
    const iterator = capture.frames()[Symbol.asyncIterator]();
    return async (pixels, time) => {
      platform.queueFrame(pixels, time);
      return (await iterator.next()).value;
    };
  }],
];

const copiesOf = (frame) => frame.tiles.map((tile) => Buffer.from(tile.data));

function assertKeeps(frame, copies, what, except = -1) {
  for (const [i, tile] of frame.tiles.entries()) {
    if (i !== except) assert.deepEqual(tile.data, copies[i], `${what}: tile ${i}`);
  }
}

test('each tile has a Buffer of its own', async (t) => {
  t.beforeEach(scriptOneOutput);
  for (const [name, taking] of WAYS) {
    await t.test(`${name}: kept tiles keep their bytes after later frames; one transferred detaches no other`, async () => {
      const capture = openCapture(0);
      try {
        const next = taking(capture);
        const first = await next(platform.patternPixels(WIDTH, HEIGHT, 1), 1);
        assert.equal(first.tiles.length, TILES);
        const copies = copiesOf(first);
        assert.equal(new Set(first.tiles.map((tile) => tile.data.buffer)).size, TILES, 'one ArrayBuffer a tile');
        assert.ok(first.tiles.every((tile) => Buffer.isBuffer(tile.data) && tile.data.byteOffset === 0
          && tile.data.buffer.byteLength === tile.data.length), 'each Buffer spans its whole ArrayBuffer');

        // Later frames of other pictures: the module writes none of the first frame's memory.
        const second = await next(platform.patternPixels(WIDTH, HEIGHT, 2), 2);
        const secondCopies = copiesOf(second);
        await next(platform.patternPixels(WIDTH, HEIGHT, 3), 3);
        assertKeeps(first, copies, 'the first frame after two more');

        const buffer = first.tiles[2].data.buffer;
        const moved = structuredClone(buffer, { transfer: [buffer] });
        assert.equal(first.tiles[2].data.length, 0, 'the transferred tile is detached');
        assert.deepEqual(Buffer.from(moved), copies[2], 'its bytes arrive whole');
        assertKeeps(first, copies, 'the first frame after the transfer', 2);
        assertKeeps(second, secondCopies, 'the second frame after the transfer');
        assert.ok(first.tiles.every((tile) => tile.width > 0 && tile.height > 0), 'the tile objects themselves stay');
      } finally {
        capture.close();
      }
    });
  }

  await t.test('a tile\'s ArrayBuffer posted to a worker arrives whole; the frame\'s other tiles stay', async () => {
    const capture = openCapture(0);
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      parentPort.once('message', (buffer) => parentPort.postMessage(Buffer.from(buffer).toString('base64')));
    `, { eval: true });
    try {
      const frame = await taking(capture)(platform.patternPixels(WIDTH, HEIGHT, 4), 1);
      const copies = copiesOf(frame);
      const buffer = frame.tiles[0].data.buffer;
      worker.postMessage(buffer, [buffer]);
      const [received] = await once(worker, 'message');
      assert.equal(frame.tiles[0].data.length, 0, 'detached here');
      assert.deepEqual(Buffer.from(received, 'base64'), copies[0]);
      assertKeeps(frame, copies, 'after the post', 0);
    } finally {
      await worker.terminate();
      capture.close();
    }

    function taking(opened) {
      return WAYS[0][1](opened);
    }
  });
});

test('a tile\'s keys are its own data properties: setters a script put on Object.prototype never see a tile', () => {
  scriptOneOutput();
  const capture = openCapture(0);
  const seen = [];
  for (const key of ['x', 'y', 'width', 'height', 'data']) {
    Object.defineProperty(Object.prototype, key, { set() { seen.push(this); }, configurable: true });
  }
  try {
    platform.queueFrame(blockPattern(WIDTH, HEIGHT, 7), 1);
    const frame = capture.getFrame();
    assert.equal(frame.tiles.length, TILES);
    for (const tile of frame.tiles) {
      assert.deepEqual(Object.keys(tile), ['x', 'y', 'width', 'height', 'data']);
      assert.ok(Buffer.isBuffer(tile.data) && tile.width > 0);
      assert.ok(!seen.includes(tile));
    }
  } finally {
    for (const key of ['x', 'y', 'width', 'height', 'data']) delete Object.prototype[key];
    capture.close();
  }
});

test('sharedBuffer: the tiles are views into one Buffer a frame', async (t) => {
  t.beforeEach(scriptOneOutput);
  for (const [name, taking] of WAYS) {
    await t.test(`${name}: views in order over the frame's bytes, the same tiles as without the option`, async () => {
      // Two captures of one output share its frames, each with its own encoder.
      const shared = openCapture(0, { sharedBuffer: true });
      const own = openCapture(0);
      try {
        const next = taking(shared);
        const pixels = blockPattern(WIDTH, HEIGHT, 5);
        const frame = await next(pixels, 1);
        const twin = own.getFrame();
        assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles', 'protectedContentMasked']);
        assert.equal(frame.tiles.length, TILES);
        const memory = frame.tiles[0].data.buffer;
        let offset = 0;
        for (const [i, tile] of frame.tiles.entries()) {
          assert.deepEqual(Object.keys(tile), ['x', 'y', 'width', 'height', 'data']);
          assert.ok(Buffer.isBuffer(tile.data), `tile ${i} is a Buffer`);
          assert.equal(tile.data.buffer, memory, `tile ${i} is a view into the frame's one ArrayBuffer`);
          assert.equal(tile.data.byteOffset, offset, `tile ${i} follows the one before`);
          offset += tile.data.length;
          const { data, ...rect } = tile;
          const { data: twinData, ...twinRect } = twin.tiles[i];
          assert.deepEqual(rect, twinRect, `tile ${i}'s rectangle`);
          assert.deepEqual(data, twinData, `tile ${i}'s bytes`);
          assert.ok(tileError(pixels, WIDTH, tile) < JPEG_TOLERANCE, `tile ${i} decodes to its part of the picture`);
        }
        assert.equal(memory.byteLength, offset, 'the ArrayBuffer holds the tiles\' bytes and nothing more');

        const copies = copiesOf(frame);
        const second = await next(platform.patternPixels(WIDTH, HEIGHT, 6), 2);
        assert.notEqual(second.tiles[0].data.buffer, memory, 'each frame has its own Buffer');
        assertKeeps(frame, copies, 'the first frame after a later one');
        const secondCopies = copiesOf(second);
        structuredClone(memory, { transfer: [memory] });
        assert.ok(frame.tiles.every((tile) => tile.data.length === 0), 'transferring it detaches every tile of its frame');
        assertKeeps(second, secondCopies, 'the later frame after the transfer');
      } finally {
        shared.close();
        own.close();
      }
    });
  }

  await t.test('checked as a switch of capture objects alone', () => {
    assert.throws(() => openCapture(0, { sharedBuffer: 1 }),
      { name: 'TypeError', message: /^openCapture: option 'sharedBuffer' must be true or false; got 1/ });
    assert.throws(() => native.startCapture(0, { sharedBuffer: true }),
      { name: 'TypeError', message: /^startCapture: unknown option 'sharedBuffer'/ });
    openCapture(0, { sharedBuffer: false }).close();
  });
});
