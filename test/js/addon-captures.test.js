'use strict';
// Capture objects: several outputs streaming at once, each over a session of
// its own, beside the module's default session.
const test = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { Worker } = require('node:worker_threads');
const { loadTestModule, scriptPlatform, runChild, HR, TEST_MODULE } = require('./support/addon');
const { createOpenCapture } = require('../../lib/capture');
const { QuillmereError } = require('../../lib/quillmere-error');

const native = loadTestModule();
const platform = native.__testPlatform;
const { openCapture } = createOpenCapture(native);

// The standard layout's outputs, the number of tiles of each, and a point in
// a tile other than the first.
const OUTPUTS = [
  { index: 0, width: 300, height: 200, tiles: 6, changeAt: [132, 8], tileAt: [128, 0] },
  { index: 1, width: 256, height: 128, tiles: 2, changeAt: [200, 100], tileAt: [128, 0] },
  { index: 2, width: 160, height: 90, tiles: 2, changeAt: [4, 4], tileAt: [0, 0] },
];

// With every output's picture, the frame the capture makes of it: the
// platform's one queue of frames goes to whichever duplication acquires
// next, so each frame is queued right before its capture asks.
function frameOf(capture, pixels, time) {
  platform.queueFrame(pixels, time);
  return capture.getFrame();
}

// A white 32 x 8 block at (x, y): more than the encoder's change test lets
// pass as noise.
function changed(pixels, width, [x, y]) {
  const copy = Buffer.from(pixels);
  for (let row = y; row < y + 8; row++) copy.fill(0xFF, (row * width + x) * 4, (row * width + x + 32) * 4);
  return copy;
}

function openAll(count) {
  native.stopCapture();
  scriptPlatform(platform);
  return OUTPUTS.slice(0, count).map((o) => ({ o, capture: openCapture(o.index), pixels: platform.patternPixels(o.width, o.height, o.index + 1) }));
}

function releasedButTheDisplayList() {
  assert.deepEqual(platform.liveReferences(), { factory: 1 }, 'only the display list\'s factory is kept');
}

test('two and three outputs stream at once, each with its own burst and exact changed tiles', async (t) => {
  for (const count of [2, 3]) {
    await t.test(`${count} outputs`, () => {
      const open = openAll(count);
      let time = 0;
      for (const { o, capture } of open) {
        assert.deepEqual([capture.width, capture.height, capture.display.output], [o.width, o.height, o.index]);
      }
      for (let frame = 1; frame <= 5; frame++) {
        for (const { o, capture, pixels } of open) {
          const got = frameOf(capture, pixels, ++time);
          assert.equal(got.tiles.length, o.tiles, `burst frame ${frame} of output ${o.index}`);
          assert.deepEqual([got.width, got.height], [o.width, o.height]);
        }
      }
      for (const { o, capture, pixels } of open) {
        assert.equal(frameOf(capture, pixels, ++time), null, `a still output ${o.index} after its burst`);
        const got = frameOf(capture, changed(pixels, o.width, o.changeAt), ++time);
        assert.deepEqual(got.tiles.map((tile) => [tile.x, tile.y]), [o.tileAt], `output ${o.index}`);
      }
      for (const { capture } of open) capture.close();
      releasedButTheDisplayList();
    });
  }
});

test('closing one capture leaves the others streaming; a keyframe request is its own', () => {
  const open = openAll(3);
  let time = 0;
  for (let frame = 1; frame <= 5; frame++) {
    for (const { capture, pixels } of open) frameOf(capture, pixels, ++time);
  }
  open[1].capture.close();
  assert.equal(open[1].capture.getFrame(), null);
  open[2].capture.requestKeyframe();
  const first = frameOf(open[0].capture, changed(open[0].pixels, 300, OUTPUTS[0].changeAt), ++time);
  assert.equal(first.tiles.length, 1);
  assert.equal(open[2].capture.getFrame().tiles.length, OUTPUTS[2].tiles, 'the keyframe from the kept frame');
  assert.equal(open[0].capture.getState().state, 'capturing');
  for (const { capture } of open) capture.close();
  releasedButTheDisplayList();
});

// The duplications the platform holds, by label: one each per output duplicated.
function duplications() {
  return Object.keys(platform.liveReferences()).filter((label) => label.startsWith('duplication'));
}

function duplicateCalls() {
  return platform.calls().filter((call) => call.op === 'DuplicateOutput').length;
}

test('two captures of one output share one duplication, each with its own burst', () => {
  const [{ o, capture: first, pixels }] = openAll(1);
  // As on Windows, which refuses a second duplication of an output.
  platform.refuseSecondDuplication(true);
  let time = 0;
  for (let frame = 1; frame <= 5; frame++) frameOf(first, pixels, ++time);
  const second = openCapture(o.index);
  assert.deepEqual(duplications(), ['duplication0.0'], 'one platform capture');
  assert.equal(duplicateCalls(), 1);
  assert.equal(second.getFrame().tiles.length, o.tiles, 'its first frame is the picture there, without a new one');
  for (let frame = 2; frame <= 5; frame++) {
    const got = frameOf(second, pixels, ++time);
    assert.equal(got.tiles.length, o.tiles, `burst frame ${frame} of the second`);
    assert.equal(first.getFrame(), null, 'the first one\'s burst is over: the same picture sends nothing');
  }
  assert.equal(frameOf(second, pixels, ++time), null, 'the second one\'s burst is over too');
  const change = changed(pixels, o.width, o.changeAt);
  assert.deepEqual(frameOf(first, change, ++time).tiles.map((tile) => [tile.x, tile.y]), [o.tileAt]);
  assert.deepEqual(second.getFrame().tiles.map((tile) => [tile.x, tile.y]), [o.tileAt],
    'the frame the first one took reaches the second with its changed rows');
  assert.equal(second.getFrame(), null, 'and once only');
  second.requestKeyframe();
  assert.equal(second.getFrame().tiles.length, o.tiles, 'a keyframe request is its own');
  assert.equal(first.getFrame(), null);
  first.close();
  assert.deepEqual(duplications(), ['duplication0.0'], 'the other one still holds it');
  assert.deepEqual(frameOf(second, pixels, ++time).tiles.map((tile) => [tile.x, tile.y]), [o.tileAt],
    'and streams on');
  second.close();
  releasedButTheDisplayList();
});

test('the module\'s own session and the captures leave each other alone', () => {
  const [{ capture, pixels }] = openAll(1);
  assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });
  assert.equal(native.startCapture(1), true);
  native.stopCapture();
  assert.equal(capture.getState().state, 'capturing');
  // Captures tone-map by default; the test platform's outputs are not in HDR.
  assert.equal(capture.getState().hdr, 'sdr');
  assert.equal(frameOf(capture, pixels, 1).tiles.length, 6, 'its burst goes on');
  assert.equal(native.startCapture(2), true);
  capture.close();
  assert.equal(native.getCaptureState().state, 'capturing');
  native.stopCapture();
  releasedButTheDisplayList();
});

test('targets: a Display, { adapter, output }, an index, { x, y } or none', async (t) => {
  native.stopCapture();
  scriptPlatform(platform);
  const displays = native.listDisplays();
  const cases = [
    { name: 'none', target: undefined, output: 0 },
    { name: 'a Display', target: displays[2], output: 2 },
    { name: '{ adapter, output }', target: { adapter: 0, output: 1 }, output: 1 },
    { name: 'an index', target: 2, output: 2 },
    { name: '{ x, y }', target: { x: 310, y: 5 }, output: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const capture = openCapture(c.target);
      try {
        assert.equal(capture.display.output, c.output);
        assert.equal(capture.getState().output.output, c.output);
      } finally {
        capture.close();
      }
    });
  }
});

test('a capture that cannot be had throws a QuillmereError with its reason and code', async (t) => {
  const cases = [
    { name: 'a missing index', target: 7, reason: 'no-output', code: '0x887A0002' },
    { name: 'a missing { adapter, output }', target: { adapter: 0, output: 9 }, reason: 'no-output', code: '0x887A0002' },
    { name: 'a point on no display', target: { x: 5000, y: 0 }, reason: 'no-output', code: '0x887A0002' },
    { name: 'a duplication refused', target: 1, fail: ['DuplicateOutput', 0x80070005], reason: 'access-denied', code: '0x80070005' },
    { name: 'no device', target: 0, fail: ['D3D11CreateDevice', HR.E_FAIL], reason: 'platform-error', code: '0x80004005' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      native.stopCapture();
      scriptPlatform(platform);
      native.listDisplays();
      if (c.fail) platform.failAt(...c.fail);
      assert.throws(() => openCapture(c.target), (error) => {
        assert.ok(error instanceof QuillmereError);
        assert.ok(error instanceof Error);
        assert.deepEqual([error.name, error.reason, error.code], ['QuillmereError', c.reason, c.code]);
        return true;
      });
      releasedButTheDisplayList();
    });
  }
});

test('options are checked as startCapture\'s are', () => {
  native.stopCapture();
  scriptPlatform(platform);
  assert.throws(() => openCapture(0, { bogus: 1 }), { name: 'TypeError', message: /^openCapture: unknown option 'bogus'/ });
  assert.throws(() => openCapture(0, { refresh: -1 }), { name: 'RangeError', message: /^openCapture: option 'refresh'/ });
  assert.throws(() => openCapture(0, 'fast'), TypeError);
  assert.throws(() => openCapture(0, { subsampling: '4:1:1' }), { name: 'RangeError', message: /^openCapture: option 'subsampling'/ });
  assert.throws(() => openCapture(0, { maxFps: 0.5 }), { name: 'RangeError', message: /^openCapture: option 'maxFps'/ });
  assert.throws(() => openCapture(0, { quality: 101 }), { name: 'RangeError', message: /^openCapture: option 'quality'/ });
  const capture = openCapture(0, { refresh: 1000, threads: 2, quality: 90, subsampling: '4:4:4', maxFps: 30 });
  capture.close();
  releasedButTheDisplayList();
});

test('after close: null frames, a stopped state, an ended frames(), a second close that does nothing', async () => {
  const [{ capture }] = openAll(1);
  const waiting = capture.getFrameAsync();
  capture.close();
  assert.equal(await waiting, null, 'a call waiting at close');
  capture.close();
  assert.equal(capture.getFrame(), null);
  assert.equal(await capture.getFrameAsync(), null);
  assert.equal(capture.getPointer(), null);
  assert.deepEqual(capture.getState(), { state: 'stopped', recoveries: 0 });
  capture.requestKeyframe();
  const seen = [];
  for await (const frame of capture.frames()) seen.push(frame);
  assert.deepEqual(seen, []);
  releasedButTheDisplayList();
});

test('getFrameAsync and frames() run on the capture\'s own thread', async () => {
  const [{ capture, pixels }] = openAll(1);
  platform.queueFrame(pixels, 1);
  const frame = await capture.getFrameAsync();
  assert.equal(frame.tiles.length, 6);
  const controller = new AbortController();
  platform.queueFrame(pixels, 2);
  for await (const next of capture.frames({ signal: controller.signal })) {
    assert.equal(next.tiles.length, 6, 'the second burst frame');
    controller.abort();
  }
  capture.close();
  releasedButTheDisplayList();
});

test('Symbol.dispose closes the capture where the runtime has it', { skip: typeof Symbol.dispose !== 'symbol' }, () => {
  const [{ capture }] = openAll(1);
  capture[Symbol.dispose]();
  assert.equal(capture.getState().state, 'stopped');
});

test('a capture dropped without close() releases everything once collected', () => {
  const child = runChild(`
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    const { openCapture } = require(${JSON.stringify(require.resolve('../../lib/capture'))}).createOpenCapture(native);
    platform.reset();
    const adapter = platform.addAdapter('A');
    platform.addOutput(adapter, 0, 0, 300, 200, 300, 200);
    platform.addOutput(adapter, 300, 0, 556, 128, 256, 128);
    (() => {
      const a = openCapture(0);
      const b = openCapture(1);
      const sharing = openCapture(0);
      a.getFrameAsync();
      b.getFrame();
      sharing.getFrame();
    })();
    const held = JSON.stringify(platform.liveReferences());
    (async () => {
      for (let i = 0; i < 20 && JSON.stringify(platform.liveReferences()) !== '{"factory":1}'; i++) {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      report({ held, after: platform.liveReferences() });
    })();
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.match(child.result.held, /duplication0\.0/);
  assert.match(child.result.held, /duplication0\.1/);
  assert.doesNotMatch(child.result.held, /duplication0\.0#2/, 'the third shares the first one\'s');
  assert.deepEqual(child.result.after, { factory: 1 });
});

test('captures share one compression pool: more outputs start no more compression threads', () => {
  native.stopCapture();
  scriptPlatform(platform);
  const threads = () => require('node:fs').readdirSync('/proc/self/task').length;
  const before = threads();
  const first = openCapture(0, { threads: 4 });
  const withOne = threads();
  assert.equal(withOne - before, 3, 'the pool\'s workers beside the caller');
  const others = [openCapture(1, { threads: 4 }), openCapture(2, { threads: 4 })];
  assert.equal(threads(), withOne);
  for (const capture of [first, ...others]) capture.close();
  assert.equal(threads(), before, 'the pool closes with its last encoder');
  releasedButTheDisplayList();
});

test('a worker that ends with its captures open, one waiting in getFrameAsync, leaves nothing behind', async () => {
  native.stopCapture();
  scriptPlatform(platform);
  native.listDisplays();
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const native = require(${JSON.stringify(TEST_MODULE)});
    const { openCapture } = require(${JSON.stringify(require.resolve('../../lib/capture'))}).createOpenCapture(native);
    const kept = [openCapture(0), openCapture(1)];
    kept[0].getFrameAsync();
    globalThis.kept = kept;
    // Alive until terminated: its getFrameAsync resolves after one wait,
    // and a worker with nothing left to do would end by itself.
    setInterval(() => {}, 1000);
    parentPort.postMessage('open');
  `, { eval: true, stdout: true, stderr: true });
  const [message] = await once(worker, 'message');
  assert.equal(message, 'open');
  assert.match(JSON.stringify(platform.liveReferences()), /duplication0\.1/);
  await worker.terminate();
  assert.deepEqual(platform.liveReferences(), { factory: 1 });
});

// A Capture's frames, sync and async, and its state say whether the platform
// masked protected content; getFrame's frames keep their four keys.
test('protectedContentMasked follows the platform\'s flag in a Capture\'s frames and state', async () => {
  const [{ capture, pixels }] = openAll(1);
  try {
    const steps = [
      { masked: false, take: () => capture.getFrame() },
      { masked: true, take: () => capture.getFrame() },
      { masked: true, take: () => capture.getFrameAsync() },
      { masked: false, take: () => capture.getFrameAsync() },
    ];
    for (const [i, step] of steps.entries()) {
      platform.queueFrame(changed(pixels, 300, [i * 40, 8]), i + 1);
      platform.setProtectedContentMasked(step.masked);
      const frame = await step.take();
      assert.deepEqual(Object.keys(frame), ['timestamp', 'width', 'height', 'tiles', 'protectedContentMasked']);
      assert.equal(frame.protectedContentMasked, step.masked, `frame ${i + 1}`);
      assert.equal(capture.getState().protectedContentMasked, step.masked, `state after frame ${i + 1}`);
    }
  } finally {
    capture.close();
  }
  assert.equal(native.startCapture(0), true);
  platform.queueFrame(platform.patternPixels(300, 200, 1), 9);
  platform.setProtectedContentMasked(true);
  assert.deepEqual(Object.keys(native.getFrame()), ['timestamp', 'width', 'height', 'tiles']);
  assert.equal(native.getCaptureState().protectedContentMasked, true);
  native.stopCapture();
});

// Last in the file: the recovery threads it starts end on their own, a
// moment after the captures close, and would be counted by a test of threads.
test('a loss of a shared output reaches both captures; they come back over one new duplication', () => {
  const [{ o, capture: first, pixels }] = openAll(1);
  // As on Windows, which refuses a second duplication of an output.
  platform.refuseSecondDuplication(true);
  const second = openCapture(o.index);
  let time = 0;
  frameOf(first, pixels, ++time);
  second.getFrame();
  platform.failAt('AcquireNextFrame', HR.DXGI_ERROR_ACCESS_LOST, platform.calls().filter((c) => c.op === 'AcquireNextFrame').length + 1, true);
  assert.equal(first.getFrame(), null);
  assert.equal(second.getFrame(), null, 'the loss the first one met');
  for (let i = 0; i < 200 && ![first, second].every((c) => c.getState().state === 'capturing'); i++) {
    first.getFrame();
    second.getFrame();
  }
  assert.deepEqual([first.getState().recoveries, second.getState().recoveries], [1, 1]);
  assert.equal(duplicateCalls(), 2, 'one set-up at first, one after the loss');
  assert.deepEqual(duplications(), ['duplication0.0#2']);
  assert.equal(frameOf(first, pixels, ++time).tiles.length, o.tiles, 'a new burst');
  assert.equal(second.getFrame().tiles.length, o.tiles, 'a new burst of its own');
  first.close();
  second.close();
  releasedButTheDisplayList();
});
