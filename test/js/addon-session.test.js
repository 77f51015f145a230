'use strict';
// What the session tells the script besides frames (state, pointer, the
// displays), its options, and frames() over getFrameAsync.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: sleep } = require('node:timers/promises');
const { loadTestModule, scriptPlatform, runChild, HR, OUTPUTS } = require('./support/addon');
const { createFrames } = require('../../lib/frames');

const native = loadTestModule();
const platform = native.__testPlatform;
const frames = createFrames(native);

// Output 0 of the standard layout, past its burst.
function startPastBurst(...args) {
  native.stopCapture();
  scriptPlatform(platform);
  assert.equal(native.startCapture(...args), true);
  const pixels = platform.patternPixels(300, 200, 1);
  for (let i = 1; i <= 5; i++) {
    platform.queueFrame(pixels, i);
    assert.notEqual(native.getFrame(), null);
  }
  return pixels;
}

test('getCaptureState follows the session through start, loss, recovery and stop', () => {
  native.stopCapture();
  scriptPlatform(platform);
  assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });

  assert.equal(native.startCapture(1), true);
  const capturing = native.getCaptureState();
  assert.deepEqual(Object.keys(capturing), ['state', 'provider', 'output', 'width', 'height', 'recoveries']);
  assert.equal(capturing.provider, 'test');
  assert.deepEqual({ ...capturing.output, name: undefined },
    { adapter: 0, output: 1, name: undefined, x: 300, y: 0, width: 256, height: 128, rotation: 0, provider: 'test' });
  assert.equal(typeof capturing.output.name, 'string');
  assert.deepEqual([capturing.state, capturing.width, capturing.height, capturing.recoveries], ['capturing', 256, 128, 0]);

  platform.failAt('AcquireNextFrame', HR.DXGI_ERROR_ACCESS_LOST, 1, true);
  platform.failAt('D3D11CreateDevice', HR.E_FAIL, 2);
  const before = Date.now();
  assert.equal(native.getFrame(), null);
  assert.equal(native.getFrame(), null);
  const recovering = native.getCaptureState();
  assert.deepEqual(Object.keys(recovering), ['state', 'provider', 'since', 'lastError', 'recoveries']);
  assert.equal(recovering.state, 'recovering');
  assert.ok(recovering.since >= before - 1 && recovering.since <= Date.now(), `since ${recovering.since}`);
  assert.equal(recovering.lastError, 'DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80004005');

  native.stopCapture();
  assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });
});

test('getPointer: null without a session; position without tiles; the shape once per change', () => {
  native.stopCapture();
  assert.equal(native.getPointer(), null);
  const pixels = startPastBurst();
  platform.queueFrame(pixels, 0);  // no desktop update, only the pointer
  platform.setPointer(12, 34, true);
  platform.setPointerShape(2, 2, 1, 8, 1, 0, Buffer.from([0, 0, 255, 255, 0, 255, 0, 128]));
  assert.equal(native.getFrame(), null, 'a pointer move sends no tiles');
  const pointer = native.getPointer();
  assert.deepEqual(Object.keys(pointer), ['x', 'y', 'visible', 'shape']);
  assert.deepEqual([pointer.x, pointer.y, pointer.visible], [12, 34, true]);
  assert.deepEqual({ ...pointer.shape, data: [...pointer.shape.data] },
    { width: 2, height: 1, hotspotX: 1, hotspotY: 0, data: [255, 0, 0, 255, 0, 255, 0, 128] });
  assert.deepEqual(native.getPointer(), { x: 12, y: 34, visible: true }, 'the shape only when it changed');
  native.stopCapture();
  assert.equal(native.getPointer(), null);
});

test('getCaptureState and listDisplays carry the output\'s name and rotation', () => {
  native.stopCapture();
  scriptPlatform(platform);
  platform.setDeviceName(0, 1, 'DISPLAY2');
  platform.setRotation(0, 1, 90);
  const listed = native.listDisplays()[1];
  assert.deepEqual([listed.name, listed.rotation], ['DISPLAY2', 90]);
  assert.equal(native.startCapture(1), true);
  const state = native.getCaptureState();
  assert.deepEqual([state.output.name, state.output.rotation], ['DISPLAY2', 90]);
  assert.deepEqual([state.width, state.height], [128, 256], 'frames come upright');
  native.stopCapture();
});

test('listDisplays lists every output with how to select it, with or without a session', () => {
  native.stopCapture();
  scriptPlatform(platform, [...OUTPUTS]);
  platform.addOutput(platform.addAdapter('Second'), 556, -40, 856, 160, 300, 200);
  const withoutSession = native.listDisplays();
  assert.deepEqual(withoutSession.map(({ adapter, output, x, y, width, height, primary, index }) =>
    [adapter, output, x, y, width, height, primary, index]), [
    [0, 0, 0, 0, 300, 200, true, 0],
    [0, 1, 300, 0, 256, 128, false, 1],
    [0, 2, -160, 0, 160, 90, false, 2],
    [1, 0, 556, -40, 300, 200, false, null],
  ]);
  assert.deepEqual(Object.keys(withoutSession[0]),
    ['adapter', 'output', 'name', 'x', 'y', 'width', 'height', 'rotation', 'provider', 'primary', 'index', 'point']);

  // Each point selects its own display.
  for (const [i, display] of withoutSession.entries()) {
    assert.equal(native.startCapture(display.point.x, display.point.y), true, `display ${i}`);
    const { output } = native.getCaptureState();
    assert.deepEqual([output.adapter, output.output], [display.adapter, display.output], `display ${i}`);
  }
  assert.deepEqual(native.listDisplays(), withoutSession, 'the same with a session');
  native.stopCapture();
});

test('listDisplays writes no console lines', () => {
  const child = runChild(`
    platform.reset();
    platform.addOutput(platform.addAdapter('A'), 0, 0, 300, 200, 300, 200);
    report(native.listDisplays().length);
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.result, 1);
  assert.equal(child.stdout, '');
});

test('startCapture options', async (t) => {
  t.after(() => native.stopCapture());

  await t.test('refresh: one refresh frame once the screen was still that long', async () => {
    startPastBurst({ refresh: 60 });
    assert.equal(native.getFrame(), null, 'not due yet');
    await sleep(90);
    const refresh = native.getFrame();
    assert.notEqual(refresh, null);
    assert.equal(refresh.tiles.length, 6);
    await sleep(90);
    assert.equal(await native.getFrameAsync(), null, 'once per still period');
  });

  await t.test('fields that are absent, zero or not numbers leave refresh off', async () => {
    for (const options of [{}, { refresh: 0 }, { refresh: '60' }, { refresh: -5 }, { refresh: NaN }]) {
      startPastBurst(options);
      await sleep(90);
      assert.equal(native.getFrame(), null, JSON.stringify(options));
    }
  });

  await t.test('threads: the same frames on one thread as by default', () => {
    const take = (options) => {
      startPastBurst(options);
      platform.queueFrame(platform.patternPixels(300, 200, 2), 6);
      return native.getFrame().tiles.map((tile) => tile.data.toString('base64'));
    };
    assert.deepEqual(take({ threads: 1 }), take({}));
  });
});

test('frames()', async (t) => {
  t.after(() => native.stopCapture());

  await t.test('yields frames only, and ends on stopCapture', async () => {
    const pixels = startPastBurst();
    platform.queueFrame(platform.patternPixels(300, 200, 3), 6);
    const got = [];
    let calls = 0;
    for await (const frame of frames()) {
      got.push(frame.timestamp);
      calls++;
      if (calls === 1) setTimeout(() => native.stopCapture(), 30);
      platform.queueFrame(pixels, 7);
    }
    assert.deepEqual(got, [6, 7]);
  });

  await t.test('ends on abort, at once even with a call in progress', async () => {
    startPastBurst();
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 30);
    const started = Date.now();
    for await (const frame of frames({ signal: controller.signal })) assert.fail(`no frame expected: ${frame}`);
    assert.ok(Date.now() - started < 1000);
    const aborted = new AbortController();
    aborted.abort();
    for await (const frame of frames({ signal: aborted.signal })) assert.fail(`no frame expected: ${frame}`);
  });

  await t.test('ends at once without a session', async () => {
    native.stopCapture();
    for await (const frame of frames()) assert.fail(`no frame expected: ${frame}`);
  });

  // Every frame changes the whole picture, so a loop that kept its frames
  // would grow by their tiles (about 40 kB each) with every step.
  await t.test('keeps no frame it has yielded: the heap stays flat over thousands of frames', () => {
    const child = runChild(`
      require('node:v8').setFlagsFromString('--expose-gc');
      const gc = require('node:vm').runInNewContext('gc');
      const frames = require(${JSON.stringify(require.resolve('../../lib/frames'))}).createFrames(native);
      platform.reset();
      platform.addOutput(platform.addAdapter('A'), 0, 0, 512, 256, 512, 256);
      native.startCapture();
      const pictures = [1, 2].map((seed) => platform.patternPixels(512, 256, seed));
      const used = () => { gc(); const m = process.memoryUsage(); return m.heapUsed + m.arrayBuffers; };
      (async () => {
        const controller = new AbortController();
        let count = 0;
        let before = 0;
        platform.queueFrame(pictures[0], 1);
        for await (const frame of frames({ signal: controller.signal })) {
          if (frame.tiles.length !== 8) throw new Error('a whole frame expected, got ' + frame.tiles.length);
          if (++count === 300) before = used();
          if (count === 3000) controller.abort();
          platform.queueFrame(pictures[count % 2], count + 1);
        }
        report({ count, before, after: used() });
        native.stopCapture();
      })();
    `);
    assert.equal(child.status, 0, child.stderr);
    const { count, before, after } = child.result;
    assert.equal(count, 3000);
    const grown = (after - before) / 1e6;
    assert.ok(grown < 8, `grew by ${grown.toFixed(1)} MB over ${count - 300} frames`);
  });
});
