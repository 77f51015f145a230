'use strict';
// The session's functions of the Windows module in the Windows Node.js:
// getFrameAsync on the module's capture thread, the frames() iterator, a
// session in a worker thread, turned outputs, the pointer and the display
// list, over the stand-in's scripted screen.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { openScreen, MODULE_PATH } = require('./screen');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');
const { random, step } = require('./changes');

const W = 600;
const H = 400;
const LAYOUT = [
  {
    description: 'Stand-in Graphics A',
    outputs: [
      { name: '\\\\.\\DISPLAY1', rect: [0, 0, W, H] },
      { name: '\\\\.\\DISPLAY2', rect: [W, 0, W + H, W], rotation: 90 },
      { name: '\\\\.\\DISPLAY3', rect: [0, H, W, 2 * H], rotation: 180 },
      { name: '\\\\.\\DISPLAY4', rect: [-H, 0, 0, W], rotation: 270 },
    ],
  },
  { description: 'Stand-in Graphics B', outputs: [{ name: '\\\\.\\DISPLAY5', rect: [W, W, W + 256, W + 128] }] },
];
const { screen, native } = openScreen(LAYOUT);
const ROOT = path.join(__dirname, '..', '..', '..');
const FRAMES_JS = path.join(ROOT, 'lib', 'frames.js');
// Names of functions of the module, or files of the package, that a test needs.
const missing = (...names) => {
  const absent = names.filter((n) => (n.endsWith('.js') ? !fs.existsSync(path.join(ROOT, n)) : typeof native[n] !== 'function'));
  return absent.length > 0 && `${absent.join(', ')} not in this build of the module`;
};
const createFrames = (...args) => require(FRAMES_JS).createFrames(...args);

const tileCount = (w, h) => Math.ceil(w / 128) * Math.ceil(h / 128);

function assertPicture(frame, picture, width) {
  for (const tile of frame.tiles) {
    const error = tileError(picture, width, tile);
    assert.ok(error < JPEG_TOLERANCE, `tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)} on average`);
  }
}

function start(slot, picture, options) {
  native.stopCapture();
  screen.use(slot);
  screen.setPicture(picture);
  assert.equal(options ? native.startCapture(slot, options) : native.startCapture(slot), true);
}

test('getFrameAsync and frames()', { skip: missing('getFrameAsync', 'getCaptureState', 'lib/frames.js') }, async (t) => {
  t.after(() => native.stopCapture());

  await t.test('the burst through getFrameAsync, each frame decoding to the picture', async () => {
    const picture = blockPattern(W, H, 11);
    start(0, picture);
    for (let i = 0; i < 5; i++) {
      if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
      const frame = await native.getFrameAsync();
      assert.notEqual(frame, null, `burst frame ${i + 1}`);
      assert.equal(frame.tiles.length, tileCount(W, H));
      assertPicture(frame, picture, W);
    }
    const started = Date.now();
    assert.equal(await native.getFrameAsync(), null, 'a still screen');
    assert.ok(Date.now() - started < 1000);
  });

  await t.test('pending calls settle in order; stopCapture settles them with null', async () => {
    const picture = blockPattern(W, H, 12);
    start(0, picture);
    const order = [];
    const pending = [0, 1, 2].map((i) => native.getFrameAsync().then((frame) => { order.push(i); return frame; }));
    const first = await pending[0];
    assert.notEqual(first, null, 'the first frame of the session');
    native.stopCapture();
    const started = Date.now();
    assert.deepEqual(await Promise.all(pending.slice(1)), [null, null]);
    assert.ok(Date.now() - started < 1000, 'promptly');
    assert.deepEqual(order, [0, 1, 2]);
  });

  await t.test('frames() yields frames only and ends with stopCapture', async () => {
    const picture = blockPattern(W, H, 13);
    start(0, picture);
    const seen = [];
    for await (const frame of createFrames(native)()) {
      seen.push(frame.tiles.length);
      if (seen.length === 3) native.stopCapture();
      else screen.show(blockPattern(W, H, 13 + seen.length * 100), { dirty: [[0, 0, W, H]] });
    }
    assert.deepEqual(seen, [tileCount(W, H), tileCount(W, H), tileCount(W, H)]);
  });

  await t.test('frames() ends when its signal aborts, on a still screen', async () => {
    start(0, blockPattern(W, H, 14));
    const controller = new AbortController();
    let count = 0;
    setTimeout(() => controller.abort(), 200);
    for await (const frame of createFrames(native)({ signal: controller.signal })) {
      assert.ok(frame.tiles.length > 0);
      count++;
    }
    assert.equal(count, 1, 'only the first frame: nothing changed after it');
  });
});

test('a session in a worker thread', { skip: missing('getFrameAsync') }, async () => {
  const picture = blockPattern(W, H, 21);
  native.stopCapture();
  screen.use(0);
  screen.setPicture(picture);
  // The worker loads the same module (one session a process), captures
  // frames as the main thread shows them, and reports their tile counts.
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const native = require(workerData.module);
    parentPort.postMessage({ started: native.startCapture(0) });
    parentPort.on('message', async () => {
      let frame = null;
      for (let i = 0; i < 100 && frame === null; i++) frame = await native.getFrameAsync();
      const sync = frame && native.getFrame();
      parentPort.postMessage({ tiles: frame && frame.tiles.length, width: frame && frame.width, sync });
    });
  `, { eval: true, workerData: { module: MODULE_PATH } });
  try {
    const messages = [];
    const next = () => new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    assert.deepEqual(await next(), { started: true });
    for (let i = 0; i < 5; i++) {
      if (i > 0) screen.show(blockPattern(W, H, 21 + i * 60), { dirty: [[0, 0, W, H]] });
      worker.postMessage('frame');
      messages.push(await next());
    }
    assert.deepEqual(messages, Array(5).fill({ tiles: tileCount(W, H), width: W, sync: null }));
  } finally {
    await worker.terminate();
    native.stopCapture();
  }
});

test('a turned output gives upright frames', async (t) => {
  t.after(() => native.stopCapture());
  for (const slot of [1, 2, 3]) {
    const { degrees, width, height } = screen.outputs[slot];
    await t.test(`turned by ${degrees}`, () => {
      const picture = blockPattern(width, height, slot * 7);
      start(slot, picture);
      const frame = native.getFrame();
      assert.deepEqual([frame.width, frame.height], [width, height]);
      assert.equal(frame.tiles.length, tileCount(width, height));
      assertPicture(frame, picture, width);
      if (!missing('getCaptureState')) assert.equal(native.getCaptureState().output.rotation, degrees);
      // A change at the upright top-left corner is the top-left tile.
      const changed = Buffer.from(picture);
      for (let y = 0; y < 20; y++) changed.fill(0xFF, y * width * 4, (y * width + 20) * 4);
      for (let i = 0; i < 4; i++) {
        screen.show(picture, { dirty: [[0, 0, width, height]] });
        native.getFrame();
      }
      screen.show(changed);
      const after = native.getFrame();
      assert.deepEqual(after.tiles.map((tile) => [tile.x, tile.y]), [[0, 0]]);
      assertPicture(after, changed, width);
    });
  }
});

// Straight-alpha RGBA as the module hands a shape out, from a list of
// per-pixel [r, g, b, a].
const rgba = (pixels) => Buffer.from(pixels.flat());

const SHAPES = [
  {
    name: 'a colour shape with alpha',
    shape: { type: 'color', width: 2, height: 2, pitch: 8, hotspot: [1, 0],
      data: Buffer.from([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255]) },
    expect: { width: 2, height: 2, hotspotX: 1, hotspotY: 0,
      data: rgba([[0, 0, 255, 255], [0, 255, 0, 128], [255, 0, 0, 0], [30, 20, 10, 255]]) },
  },
  {
    // Mask 0: the colour replaces the screen; mask 0xFF with black: no change.
    name: 'a masked colour shape',
    shape: { type: 'masked', width: 2, height: 1, pitch: 8, hotspot: [0, 0],
      data: Buffer.from([1, 2, 3, 0, 0, 0, 0, 255]) },
    expect: { width: 2, height: 1, hotspotX: 0, hotspotY: 0, data: rgba([[3, 2, 1, 255], [0, 0, 0, 0]]) },
  },
  {
    // AND 0 / XOR 0: black, AND 0 / XOR 1: white, AND 1 / XOR 0: transparent.
    name: 'a monochrome shape',
    shape: { type: 'monochrome', width: 3, height: 1, pitch: 1, hotspot: [2, 0],
      data: Buffer.from([0b00100000, 0b01000000]) },
    expect: { width: 3, height: 1, hotspotX: 2, hotspotY: 0,
      data: rgba([[0, 0, 0, 255], [255, 255, 255, 255], [0, 0, 0, 0]]) },
  },
];

test('the pointer', { skip: missing('getPointer') }, async (t) => {
  t.after(() => native.stopCapture());
  start(0, blockPattern(W, H, 31));
  native.getFrame();

  await t.test('its position and visibility, with and without a desktop change', () => {
    screen.movePointer({ x: 120, y: 45 });
    native.getFrame();
    assert.deepEqual(pick(native.getPointer()), { x: 120, y: 45, visible: true });
    screen.movePointer({ x: 121, y: 46, visible: false });
    native.getFrame();
    assert.deepEqual(pick(native.getPointer()), { x: 121, y: 46, visible: false });
    screen.show(blockPattern(W, H, 131), { pointer: { x: 5, y: 6 } });
    assert.notEqual(native.getFrame(), null);
    assert.deepEqual(pick(native.getPointer()), { x: 5, y: 6, visible: true });
  });

  for (const c of SHAPES) {
    await t.test(c.name, () => {
      screen.movePointer({ x: 10, y: 10, shape: c.shape });
      native.getFrame();
      const pointer = native.getPointer();
      assert.deepEqual({ ...pointer.shape, data: [...pointer.shape.data] }, { ...c.expect, data: [...c.expect.data] });
      native.getFrame();
      assert.equal(native.getPointer().shape, undefined, 'a shape comes once, with its change');
    });
  }
});

function pick({ x, y, visible }) {
  return { x, y, visible };
}

test('listDisplays lists every scripted output', { skip: missing('listDisplays') }, () => {
  const displays = native.listDisplays();
  const expected = [];
  let slot = 0;
  LAYOUT.forEach((adapter, a) => adapter.outputs.forEach((output, o) => {
    const [l, t, r, b] = output.rect;
    expected.push({ adapter: a, output: o, name: output.name, x: l, y: t, width: r - l, height: b - t,
      rotation: output.rotation || 0, scale: output.scale || 1, provider: 'dxgi', primary: l === 0 && t === 0, index: a === 0 ? o : null });
    slot++;
  }));
  assert.equal(slot, displays.length);
  assert.deepEqual(displays.map(({ point, ...rest }) => rest), expected);
  // Each point selects its own output.
  for (const d of displays) {
    assert.ok(d.point.x >= d.x && d.point.x < d.x + d.width && d.point.y >= d.y && d.point.y < d.y + d.height);
  }
});

test('startCapture options', { skip: missing('getFrameAsync') }, async (t) => {
  t.after(() => native.stopCapture());

  // The compression pool runs on MinGW's threads here: its tiles must be
  // those of one thread, byte for byte, over a run of changes.
  await t.test('tiles compressed on one thread and on four are the same bytes', () => {
    const runs = [1, 4].map((threads) => {
      const picture = blockPattern(W, H, 41);
      start(0, picture, { threads });
      const next = random(7);
      const tiles = [];
      for (let i = 0; i < 60; i++) {
        if (i > 0) step(screen, next, picture);
        const frame = native.getFrame();
        tiles.push(frame && frame.tiles.map((tile) => `${tile.x},${tile.y} ${tile.data.toString('base64')}`));
      }
      return tiles;
    });
    assert.ok(runs[0].slice(0, 5).every((tiles) => tiles.length === tileCount(W, H)), 'the burst');
    runs[0].forEach((tiles, i) => assert.deepEqual(tiles, runs[1][i], `frame ${i}`));
  });

  await t.test('a refresh comes once after the screen has been still', async () => {
    const picture = blockPattern(W, H, 42);
    start(0, picture, { refresh: 100 });
    for (let i = 0; i < 5; i++) {
      if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
      assert.notEqual(native.getFrame(), null);
    }
    // A change too small for the sampled test: only the refresh sends it.
    const changed = Buffer.from(picture);
    changed[(10 * W + 1) * 4] ^= 0x40;
    screen.show(changed);
    assert.equal(native.getFrame(), null, 'too small to send at once');
    await new Promise((resolve) => setTimeout(resolve, 200));
    const refresh = native.getFrame();
    assert.notEqual(refresh, null, 'the refresh');
    assert.ok(refresh.tiles.some((tile) => tile.x === 0 && tile.y === 0), 'it carries the changed tile');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(native.getFrame(), null, 'one refresh a still period');
  });
});
