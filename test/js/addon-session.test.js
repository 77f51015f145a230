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
  assert.deepEqual(Object.keys(capturing), ['state', 'provider', 'output', 'width', 'height', 'hdr', 'recoveries',
    'protectedContentMasked']);
  assert.equal(capturing.hdr, 'off', 'startCapture tone-maps only when asked');
  assert.equal(capturing.provider, 'test');
  assert.deepEqual({ ...capturing.output, name: undefined },
    { adapter: 0, output: 1, name: undefined, x: 300, y: 0, width: 256, height: 128, rotation: 0, scale: 1,
      provider: 'test' });
  assert.equal(typeof capturing.output.name, 'string');
  assert.deepEqual([capturing.state, capturing.width, capturing.height, capturing.recoveries], ['capturing', 256, 128, 0]);

  platform.failAt('AcquireNextFrame', HR.DXGI_ERROR_ACCESS_LOST, 1, true);
  platform.failAt('D3D11CreateDevice', HR.E_FAIL, 2);
  const before = Date.now();
  assert.equal(native.getFrame(), null);
  assert.equal(native.getFrame(), null);
  const recovering = native.getCaptureState();
  assert.deepEqual(Object.keys(recovering), ['state', 'provider', 'since', 'lastError', 'reason', 'code', 'recoveries']);
  assert.equal(recovering.state, 'recovering');
  assert.ok(recovering.since >= before - 1 && recovering.since <= Date.now(), `since ${recovering.since}`);
  assert.equal(recovering.lastError, 'DXGI_ERROR_ACCESS_LOST (0x887A0026); set-up failed: 0x80004005');
  assert.deepEqual([recovering.reason, recovering.code], ['platform-error', '0x80004005'], 'the latest attempt');

  native.stopCapture();
  assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });
});

// Each token startCapture's failure can show, and the platform code and
// step of the set-up that brings it about on the test platform.
const REASON_CASES = [
  { reason: 'no-display', op: 'D3D11CreateDevice', hr: 0x887A0022, code: '0x887A0022' },
  { reason: 'no-output', op: 'EnumOutputs', hr: HR.DXGI_ERROR_NOT_FOUND, code: '0x887A0002' },
  { reason: 'unsupported', op: 'DuplicateOutput', hr: 0x80004001, code: '0x80004001' },
  { reason: 'unsupported', op: 'DuplicateOutput', hr: 0x887A0004, code: 'DXGI_ERROR_UNSUPPORTED (0x887A0004)' },
  { reason: 'access-denied', op: 'DuplicateOutput', hr: 0x80070005, code: '0x80070005' },
  { reason: 'busy', op: 'DuplicateOutput', hr: 0x887A0022, code: '0x887A0022' },
  { reason: 'session-disconnected', op: 'DuplicateOutput', hr: 0x887A0028, code: 'DXGI_ERROR_SESSION_DISCONNECTED (0x887A0028)' },
  { reason: 'service-session', op: 'DuplicateOutput', hr: 0x80070005, code: '0x80070005', conditions: { serviceSession: true } },
  { reason: 'remote-session', op: 'DuplicateOutput', hr: 0x887A0004, code: 'DXGI_ERROR_UNSUPPORTED (0x887A0004)', conditions: { remoteSession: true } },
  // The platform refuses the duplication itself while the secure desktop shows.
  { reason: 'secure-desktop', code: '0x80070005', conditions: { secureDesktop: true } },
  { reason: 'not-available', op: 'CreateDXGIFactory1', hr: 0x8007007E, code: '0x8007007E', args: [10, 10] },
  { reason: 'out-of-memory', op: 'D3D11CreateDevice', hr: 0x8007000E, code: '0x8007000E' },
  { reason: 'platform-error', op: 'D3D11CreateDevice', hr: HR.E_FAIL, code: '0x80004005' },
];

test('a failed startCapture leaves the state failed with its reason and code until the next start or stop', async (t) => {
  for (const c of REASON_CASES) {
    await t.test(`${c.reason} from ${c.op || 'the platform'} ${c.code}`, () => {
      native.stopCapture();
      scriptPlatform(platform);
      if (c.op) platform.failAt(c.op, c.hr);
      if (c.conditions) platform.setSessionConditions(c.conditions);
      assert.equal(native.startCapture(...(c.args || [])), false);
      const state = native.getCaptureState();
      assert.deepEqual(Object.keys(state), ['state', 'reason', 'code', 'recoveries']);
      assert.deepEqual(state, { state: 'failed', reason: c.reason, code: c.code, recoveries: 0 });
    });
  }
  await t.test('stopCapture leaves it stopped', () => {
    native.stopCapture();
    assert.deepEqual(native.getCaptureState(), { state: 'stopped', recoveries: 0 });
  });
  await t.test('a successful start leaves it capturing', () => {
    scriptPlatform(platform);
    platform.failAt('DuplicateOutput', HR.E_FAIL, 1, true);
    assert.equal(native.startCapture(), false);
    assert.equal(native.getCaptureState().state, 'failed');
    assert.equal(native.startCapture(), true);
    assert.equal(native.getCaptureState().state, 'capturing');
    native.stopCapture();
  });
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
    ['adapter', 'output', 'name', 'x', 'y', 'width', 'height', 'rotation', 'scale', 'provider', 'primary', 'index',
      'point']);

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

  await t.test('fields that are absent, undefined or zero leave refresh off', async () => {
    for (const options of [{}, { refresh: 0 }, { refresh: undefined }]) {
      startPastBurst(options);
      await sleep(90);
      assert.equal(native.getFrame(), null, JSON.stringify(options));
    }
  });

  // The subsampling a JPEG was made with, from its start-of-frame marker:
  // the luma component's sampling factors, 0x22 for 4:2:0, 0x11 for 4:4:4.
  const lumaSampling = (jpeg) => {
    for (let i = 2; i + 4 < jpeg.length;) {
      const marker = jpeg[i + 1];
      if (marker === 0xc0 || marker === 0xc1) return jpeg[i + 11];
      i += 2 + jpeg.readUInt16BE(i + 2);
    }
    return undefined;
  };
  const QUALITY_CASES = [
    { options: {}, sampling: 0x22, same: 'default' },
    { options: { quality: 70, subsampling: '4:2:0' }, sampling: 0x22, same: 'default' },
    { options: { quality: 30 }, sampling: 0x22, smaller: true },
    { options: { quality: 95 }, sampling: 0x22, larger: true },
    { options: { subsampling: '4:4:4' }, sampling: 0x11, larger: true },
  ];
  await t.test('quality and subsampling: the frame tiles are made with them, the defaults as before', () => {
    const take = (options) => {
      startPastBurst(options);
      platform.queueFrame(platform.patternPixels(300, 200, 2), 6);
      return native.getFrame().tiles.map((tile) => tile.data);
    };
    const byDefault = take({});
    const bytes = (tiles) => tiles.reduce((sum, data) => sum + data.length, 0);
    for (const c of QUALITY_CASES) {
      const tiles = take(c.options);
      const name = JSON.stringify(c.options);
      assert.deepEqual(tiles.map(lumaSampling), tiles.map(() => c.sampling), name);
      if (c.same) assert.deepEqual(tiles, byDefault, `${name}: the default's bytes`);
      if (c.smaller) assert.ok(bytes(tiles) < bytes(byDefault), name);
      if (c.larger) assert.ok(bytes(tiles) > bytes(byDefault), name);
    }
  });

  await t.test('quality: a refresh keeps refreshQuality and full colour', async () => {
    const refreshTiles = async (options) => {
      const pixels = startPastBurst({ refresh: 20, ...options });
      platform.queueFrame(pixels.map((v, i) => (i < 300 * 4 ? v ^ 0x40 : v)), 6);
      native.getFrame();
      await sleep(60);
      return native.getFrame().tiles.map((tile) => tile.data);
    };
    const plain = await refreshTiles({});
    const other = await refreshTiles({ quality: 20, subsampling: '4:2:0' });
    assert.deepEqual(other, plain);
    assert.equal(lumaSampling(plain[0]), 0x11);
  });

  await t.test('maxFps: frames come no more often than the cap', async () => {
    native.stopCapture();
    scriptPlatform(platform);
    assert.equal(native.startCapture({ maxFps: 20 }), true);
    const times = [];
    const started = Date.now();
    for (let seed = 10; Date.now() - started < 600; seed++) {
      platform.queueFrame(platform.patternPixels(300, 200, seed), seed);
      const frame = native.getFrame();
      if (frame !== null) times.push(process.hrtime.bigint());
    }
    assert.ok(times.length >= 2, `${times.length} frames`);
    for (let i = 1; i < times.length; i++) {
      assert.ok(Number(times[i] - times[i - 1]) / 1e6 >= 45, `frame ${i} came too soon`);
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

const REFRESH = "'refresh' must be an integer number of milliseconds from 0 to 2147483647 (0: off)";
const QUALITY = "'refreshQuality' must be an integer JPEG quality from 1 to 100";
const THREADS = "'threads' must be an integer from 0 to 256 (0: the default)";
const FRAME_QUALITY = "'quality' must be an integer JPEG quality from 1 to 100";
const MAX_FPS = "'maxFps' must be an integer number of frames a second from 0 to 1000 (0: no cap)";
const SUBSAMPLING = "'subsampling' must be '4:2:0' or '4:4:4'";
const UNKNOWN = '; the options are refresh, refreshQuality, threads, quality, maxFps, subsampling, hdr, restoreToken';
const HDR = "'hdr' must be 'tonemap' or 'off'";
const BAD_START_OPTIONS = [
  { options: { quality: 0 }, error: RangeError, message: `startCapture: option ${FRAME_QUALITY}; got 0` },
  { options: { quality: 101 }, error: RangeError, message: `startCapture: option ${FRAME_QUALITY}; got 101` },
  { options: { quality: '70' }, error: TypeError, message: `startCapture: option ${FRAME_QUALITY}; got a string` },
  { options: { maxFps: -1 }, error: RangeError, message: `startCapture: option ${MAX_FPS}; got -1` },
  { options: { maxFps: 29.97 }, error: RangeError, message: `startCapture: option ${MAX_FPS}; got 29.97` },
  { options: { maxFps: 1001 }, error: RangeError, message: `startCapture: option ${MAX_FPS}; got 1001` },
  { options: { maxFps: true }, error: TypeError, message: `startCapture: option ${MAX_FPS}; got a boolean` },
  { options: { subsampling: '4:2:2' }, error: RangeError, message: `startCapture: option ${SUBSAMPLING}; got '4:2:2'` },
  { options: { subsampling: '' }, error: RangeError, message: `startCapture: option ${SUBSAMPLING}; got ''` },
  { options: { subsampling: 444 }, error: TypeError, message: `startCapture: option ${SUBSAMPLING}; got 444` },
  { options: { subsampling: null }, error: TypeError, message: `startCapture: option ${SUBSAMPLING}; got null` },
  { options: { refreshQuality: 500 }, error: RangeError, message: `startCapture: option ${QUALITY}; got 500` },
  { options: { refreshQuality: 0 }, error: RangeError, message: `startCapture: option ${QUALITY}; got 0` },
  { options: { refreshQuality: 50.5 }, error: RangeError, message: `startCapture: option ${QUALITY}; got 50.5` },
  { options: { threads: 'x' }, error: TypeError, message: `startCapture: option ${THREADS}; got a string` },
  { options: { threads: 257 }, error: RangeError, message: `startCapture: option ${THREADS}; got 257` },
  { options: { threads: null }, error: TypeError, message: `startCapture: option ${THREADS}; got null` },
  { options: { refresh: '60' }, error: TypeError, message: `startCapture: option ${REFRESH}; got a string` },
  { options: { refresh: -5 }, error: RangeError, message: `startCapture: option ${REFRESH}; got -5` },
  { options: { refresh: NaN }, error: RangeError, message: `startCapture: option ${REFRESH}; got NaN` },
  { options: { refresh: Infinity }, error: RangeError, message: `startCapture: option ${REFRESH}; got Infinity` },
  { options: { refresh: 2 ** 31 }, error: RangeError, message: `startCapture: option ${REFRESH}; got 2147483648` },
  { options: { refresh: 10n }, error: TypeError, message: `startCapture: option ${REFRESH}; got a BigInt` },
  { options: { refesh: 300 }, error: TypeError, message: `startCapture: unknown option 'refesh'${UNKNOWN}` },
  { options: [5], error: TypeError, message: `startCapture: unknown option '0'${UNKNOWN}` },
  { options: { hdr: 'on' }, error: RangeError, message: `startCapture: option ${HDR}; got 'on'` },
  { options: { hdr: 'TONEMAP' }, error: RangeError, message: `startCapture: option ${HDR}; got 'TONEMAP'` },
  { options: { hdr: true }, error: TypeError, message: `startCapture: option ${HDR}; got a boolean` },
  { options: { hdr: null }, error: TypeError, message: `startCapture: option ${HDR}; got null` },
];

test('startCapture refuses a bad options object before it touches the session', async (t) => {
  startPastBurst();
  for (const c of BAD_START_OPTIONS) {
    await t.test(`${require('node:util').inspect(c.options)}: ${c.error.name}`, () => {
      assert.throws(() => native.startCapture(1, c.options), (error) => {
        assert.equal(error.constructor, c.error);
        assert.equal(error.message, c.message);
        return true;
      });
      assert.equal(native.getCaptureState().width, 300, 'the running session is left as it was');
    });
  }
  await t.test('the edges of each range are accepted', () => {
    assert.equal(native.startCapture({ refresh: 2 ** 31 - 1, refreshQuality: 1, threads: 256 }), true);
    assert.equal(native.startCapture({ refresh: 0, refreshQuality: 100, threads: 0 }), true);
    assert.equal(native.startCapture({ quality: 1, maxFps: 0, subsampling: '4:2:0' }), true);
    assert.equal(native.startCapture({ quality: 100, maxFps: 1000, subsampling: '4:4:4' }), true);
    for (const hdr of ['tonemap', 'off', undefined]) assert.equal(native.startCapture({ hdr }), true, String(hdr));
    native.stopCapture();
  });
});

const BAD_FRAMES_OPTIONS = [
  { options: null, message: 'frames: options must be an object such as { signal }; got null' },
  { options: 5, message: 'frames: options must be an object such as { signal }; got 5' },
  { options: 'signal', message: 'frames: options must be an object such as { signal }; got a string' },
  { options: { signal: 42 }, message: "frames: option 'signal' must be an AbortSignal; got 42" },
  { options: { signal: {} }, message: "frames: option 'signal' must be an AbortSignal; got an object" },
  { options: { signal: null }, message: "frames: option 'signal' must be an AbortSignal; got null" },
  { options: { sginal: new AbortController().signal }, message: "frames: unknown option 'sginal'; the options are signal" },
];

test('frames() refuses bad options when it is called, with a TypeError', () => {
  for (const c of BAD_FRAMES_OPTIONS) {
    assert.throws(() => frames(c.options), { name: 'TypeError', message: c.message }, String(c.message));
  }
});

test('requestKeyframe: the next frame carries every tile once, on a still screen too', async () => {
  const pixels = startPastBurst();
  assert.equal(native.getFrame(), null, 'a still screen');
  assert.equal(native.requestKeyframe(), undefined);
  native.requestKeyframe();
  const keyframe = native.getFrame();
  assert.deepEqual(keyframe.tiles.map((tile) => `${tile.x},${tile.y}`), ['0,0', '128,0', '256,0', '0,128', '128,128', '256,128']);
  assert.equal(native.getFrame(), null, 'two calls, one keyframe');

  native.requestKeyframe();
  platform.queueFrame(pixels, 6);
  assert.equal((await native.getFrameAsync()).tiles.length, 6, 'through getFrameAsync');
  assert.equal(await native.getFrameAsync(), null);
  native.stopCapture();
  native.requestKeyframe();
  assert.equal(native.getFrame(), null, 'no session: nothing');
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

  await t.test('ends at once without a session, or after a failed start', async () => {
    native.stopCapture();
    for await (const frame of frames()) assert.fail(`no frame expected: ${frame}`);
    scriptPlatform(platform);
    platform.failAt('DuplicateOutput', HR.E_FAIL, 1, true);
    assert.equal(native.startCapture(), false);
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
