'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Worker } = require('node:worker_threads');
const { loadTestModule, scriptPlatform, runChild, TEST_MODULE } = require('./support/addon');

const native = loadTestModule();
const platform = native.__testPlatform;
const WIDTH = 300;
const HEIGHT = 200;

function startSession() {
  native.stopCapture();
  scriptPlatform(platform, [{ rect: [0, 0, WIDTH, HEIGHT], width: WIDTH, height: HEIGHT }]);
  assert.equal(native.startCapture(), true);
}

const shape = (frame) => frame && { ...frame, tiles: frame.tiles.map((t) => ({ ...t, data: [...t.data] })) };

test('getFrameAsync', async (t) => {
  t.beforeEach(startSession);
  t.after(() => native.stopCapture());

  await t.test('resolves exactly what getFrame returns for the same frames', async () => {
    const frames = [1, 2, 3].map((seed) => platform.patternPixels(WIDTH, HEIGHT, seed));
    for (const [i, pixels] of frames.entries()) platform.queueFrame(pixels, i + 1);
    const viaSync = [native.getFrame(), native.getFrame(), native.getFrame(), native.getFrame()].map(shape);
    startSession();
    for (const [i, pixels] of frames.entries()) platform.queueFrame(pixels, i + 1);
    const viaAsync = [];
    for (let i = 0; i < 4; i++) viaAsync.push(shape(await native.getFrameAsync()));
    assert.deepEqual(viaAsync, viaSync);
    assert.equal(viaAsync[3], null, 'no frame queued');
  });

  await t.test('a still screen: nothing asks the platform while no call is pending, and a null answer asks once', async () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 7);
    for (let i = 1; i <= 5; i++) platform.queueFrame(pixels, i);
    for (let i = 0; i < 5; i++) assert.notEqual(await native.getFrameAsync(), null);
    const calls = () => platform.sequence().length;
    const settled = calls();
    await new Promise((resolve) => setTimeout(resolve, 250));
    assert.equal(calls(), settled, 'no wake-up of the module while nothing is asked');
    const acquired = platform.calls('AcquireNextFrame').length;
    for (let i = 0; i < 3; i++) assert.equal(await native.getFrameAsync(), null);
    // Each call's bound counts from when it was made, so a wait may be a
    // little shorter than 16 ms; never longer, and one for each answer.
    const waits = platform.calls('AcquireNextFrame').slice(acquired).map((c) => c.timeoutMs);
    assert.equal(waits.length, 3, 'one bounded wait for each null answer');
    assert.ok(waits.every((ms) => ms <= 16), `waits of ${waits} ms`);
  });

  await t.test('several pending calls resolve in the order they were made, none lost', async () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 4);
    for (let i = 1; i <= 8; i++) platform.queueFrame(pixels, i);
    const order = [];
    const calls = Array.from({ length: 10 }, (_, i) => native.getFrameAsync().then((frame) => {
      order.push(i);
      return frame;
    }));
    const frames = await Promise.all(calls);
    assert.deepEqual(order, [...Array(10).keys()]);
    // The burst's five, then nothing changed, then no frame queued.
    assert.deepEqual(frames.map((f) => f && f.timestamp), [1, 2, 3, 4, 5, null, null, null, null, null]);
    assert.equal(platform.queuedFrames(), 0);
  });

  await t.test('stopCapture or startCapture while calls are pending resolves them null', async () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 5);
    for (const restart of [() => native.stopCapture(), () => native.startCapture()]) {
      startSession();
      for (let i = 1; i <= 5; i++) platform.queueFrame(pixels, i);
      const pending = Array.from({ length: 5 }, () => native.getFrameAsync());
      restart();
      assert.deepEqual(await Promise.all(pending), [null, null, null, null, null]);
    }
    // The restarted session serves later calls as usual. Frames the
    // cancelled calls never took are still queued (the platform's queue
    // outlives sessions): take them first. They may end the new session's
    // burst, so the next frame shows a new picture.
    while (platform.queuedFrames() > 0) native.getFrame();
    platform.queueFrame(platform.patternPixels(WIDTH, HEIGHT, 6), 9);
    assert.equal((await native.getFrameAsync()).timestamp, 9);
  });

  await t.test('an error inside the capture rejects that call only', async () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 9);
    platform.queueFrame(pixels, 1);
    platform.queueFrame(pixels, 2);
    platform.throwAt('Map', platform.calls('Map').length + 1);
    const [failed, next] = await Promise.allSettled([native.getFrameAsync(), native.getFrameAsync()]);
    assert.equal(failed.status, 'rejected');
    assert.ok(failed.reason instanceof Error);
    assert.match(failed.reason.message, /out of memory while making this frame; the capture goes on/);
    assert.equal(failed.reason.reason, 'out-of-memory');
    assert.equal(next.status, 'fulfilled');
    assert.notEqual(next.value, null, 'the session goes on');
  });

  await t.test('getFrame throws the same Error, and the session goes on', () => {
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 9);
    platform.queueFrame(pixels, 1);
    platform.queueFrame(pixels, 2);
    platform.throwAt('Map', platform.calls('Map').length + 1);
    assert.throws(() => native.getFrame(), (error) => error instanceof Error && error.reason === 'out-of-memory');
    assert.equal(native.getCaptureState().state, 'capturing');
    assert.notEqual(native.getFrame(), null);
  });

  await t.test('without a session it resolves null, and sync calls interleave with it', async () => {
    native.stopCapture();
    assert.equal(await native.getFrameAsync(), null);
    startSession();
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 6);
    platform.queueFrame(pixels, 1);
    platform.queueFrame(pixels, 2);
    const pending = native.getFrameAsync();
    const sync = native.getFrame();
    const both = [sync.timestamp, (await pending).timestamp].sort();
    assert.deepEqual(both, [1, 2]);
  });
});

// Each time a thread of the capture (named qm-frames) went to sleep, from
// /proc: one sleep, one wake-up.
function captureThreadSleeps() {
  let sleeps = 0;
  for (const id of fs.readdirSync('/proc/self/task')) {
    try {
      if (fs.readFileSync(`/proc/self/task/${id}/comm`, 'utf8').trim() !== 'qm-frames') continue;
      const status = fs.readFileSync(`/proc/self/task/${id}/status`, 'utf8');
      sleeps += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return sleeps;
}

// The platform waits out each timeout, as a real one does. A still screen
// wakes the capture thread only when a wait runs out: never while nothing
// is asked, and once for each null answer while a call is always pending
// (a call made right after a null answer takes over the wait the thread
// carried on with, rather than waking it to start its own).
test('a still screen, counted in wake-ups', { skip: !fs.existsSync('/proc/self/task') && 'no /proc' }, async (t) => {
  t.beforeEach(() => {
    startSession();
    const pixels = platform.patternPixels(WIDTH, HEIGHT, 3);
    for (let i = 1; i <= 5; i++) platform.queueFrame(pixels, i);
    for (let i = 0; i < 5; i++) native.getFrame();
    platform.waitOnAcquire(true);
  });
  t.afterEach(() => platform.waitOnAcquire(false));
  t.after(() => native.stopCapture());
  const ANSWERS = 20;
  const cases = [
    {
      name: 'nothing pending: no wake-up',
      run: async () => {
        assert.equal(await native.getFrameAsync(), null);
        // The wait carried on after that answer ends by itself.
        await new Promise((resolve) => setTimeout(resolve, 100));
        const sleeps = captureThreadSleeps();
        const calls = platform.sequence().length;
        await new Promise((resolve) => setTimeout(resolve, 250));
        assert.equal(captureThreadSleeps() - sleeps, 0, 'wake-ups of the capture thread');
        assert.equal(platform.sequence().length, calls, 'calls into the platform');
      },
    },
    {
      name: 'a call always pending: one wake-up for each null answer, and nothing but waits asked',
      run: async () => {
        const calls = platform.sequence().length;
        const sleeps = captureThreadSleeps();
        for (let i = 0; i < ANSWERS; i++) assert.equal(await native.getFrameAsync(), null);
        const woken = captureThreadSleeps() - sleeps;
        // One for each answer, and the first call's hand-over; some spare for
        // a JS thread slow to ask again (then that call waits out the rest of
        // its own bound). Handing each call over would make it two.
        assert.ok(woken <= ANSWERS * 1.5, `${woken} wake-ups for ${ANSWERS} null answers`);
        const asked = platform.sequence().slice(calls);
        assert.deepEqual([...new Set(asked)], ['AcquireNextFrame']);
        assert.ok(platform.calls('AcquireNextFrame').slice(-asked.length).every((c) => c.timeoutMs <= 16));
      },
    },
  ];
  for (const c of cases) await t.test(c.name, c.run);
});

// Frames that come around null answers, when the capture thread may be
// carrying on with a wait for a call not made yet, reach the calls in order,
// each once, through getFrameAsync and getFrame alike.
test('frames coming between calls are each given once', async () => {
  startSession();
  const pictures = [1, 2].map((seed) => platform.patternPixels(WIDTH, HEIGHT, seed));
  for (let i = 1; i <= 5; i++) platform.queueFrame(pictures[0], i);
  for (let i = 0; i < 5; i++) native.getFrame();
  platform.waitOnAcquire(true);
  try {
    const stamps = [];
    for (let i = 1; i <= 12; i++) {
      assert.equal(await native.getFrameAsync(), null);
      platform.queueFrame(pictures[i % 2], 5 + i);
      const frame = i % 3 === 0 ? native.getFrame() : await native.getFrameAsync();
      stamps.push(frame && frame.timestamp);
    }
    assert.deepEqual(stamps, Array.from({ length: 12 }, (_, i) => 6 + i));
  } finally {
    platform.waitOnAcquire(false);
    native.stopCapture();
  }
});

// The worker asks for frames without awaiting them, so calls are pending
// whenever it is terminated.
const WORKER_SOURCE = `
  const { workerData } = require('node:worker_threads');
  const native = require(workerData.module);
  const pixels = native.__testPlatform.patternPixels(${WIDTH}, ${HEIGHT}, 7);
  native.startCapture();
  (function loop() {
    for (let i = 0; i < 4; i++) {
      native.__testPlatform.queueFrame(pixels, i);
      native.getFrameAsync();
    }
    setImmediate(loop);
  })();
`;

test('a worker terminated with calls pending leaves the process and the session working', async () => {
  scriptPlatform(platform, [{ rect: [0, 0, WIDTH, HEIGHT], width: WIDTH, height: HEIGHT }]);
  for (let round = 0; round < 4; round++) {
    const worker = new Worker(WORKER_SOURCE, { eval: true, workerData: { module: TEST_MODULE } });
    await new Promise((resolve) => setTimeout(resolve, 60 + round * 30));
    await worker.terminate();
  }
  native.stopCapture();
  scriptPlatform(platform, [{ rect: [0, 0, WIDTH, HEIGHT], width: WIDTH, height: HEIGHT }]);
  assert.equal(native.startCapture(), true);
  platform.queueFrame(platform.patternPixels(WIDTH, HEIGHT, 8), 1);
  assert.notEqual(await native.getFrameAsync(), null);
  native.stopCapture();
  assert.equal(platform.allReleased(), true, JSON.stringify(platform.liveReferences()));
});

test('the process ends with calls pending', async (t) => {
  const SETUP = `
    platform.reset();
    platform.addOutput(platform.addAdapter('A'), 0, 0, ${WIDTH}, ${HEIGHT}, ${WIDTH}, ${HEIGHT});
    native.startCapture();
    const pixels = platform.patternPixels(${WIDTH}, ${HEIGHT}, 1);
    for (let i = 0; i < 50; i++) { platform.queueFrame(pixels, i); native.getFrameAsync(); }
  `;
  const cases = [
    { name: 'process.exit()', source: 'process.exit(3);', status: 3 },
    { name: 'an uncaught exception', source: 'throw new Error("boom");', status: 1 },
    { name: 'the event loop running dry', source: 'native.getFrameAsync().then((f) => report(f === null));', status: 0, result: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const child = runChild(SETUP + c.source);
      assert.equal(child.signal, null, `no signal; stderr: ${child.stderr}`);
      assert.equal(child.status, c.status, child.stderr);
      if ('result' in c) assert.equal(child.result, c.result);
    });
  }
});

// The capture thread blocks inside the platform until released; a safety
// release after a few seconds keeps a broken build from hanging the file.
test('while a capture is in flight', async (t) => {
  t.beforeEach(startSession);
  t.afterEach(() => platform.releaseAcquire());
  t.after(() => native.stopCapture());
  const SAFETY_MS = 4000;

  const statusCalls = [
    { name: 'getCaptureState', call: () => native.getCaptureState().state, expected: 'capturing' },
    { name: 'getPointer', call: () => native.getPointer() !== null, expected: true },
    { name: 'listDisplays', call: () => native.listDisplays().length, expected: 1 },
  ];
  await t.test('status calls answer at once', async () => {
    native.listDisplays();
    platform.holdAcquire();
    const pending = native.getFrameAsync();
    assert.equal(platform.waitForHeldAcquire(5000), true);
    platform.releaseAcquire(SAFETY_MS);
    for (const { name, call, expected } of statusCalls) {
      const started = Date.now();
      assert.equal(call(), expected, name);
      assert.ok(Date.now() - started < SAFETY_MS / 2, `${name} waited for the capture`);
    }
    platform.releaseAcquire();
    assert.equal(await pending, null);
  });

  await t.test('stopCapture returns once the capture does, and the call settles with null', async () => {
    platform.queueFrame(platform.patternPixels(WIDTH, HEIGHT, 3), 1);
    platform.holdAcquire();
    const pending = native.getFrameAsync();
    assert.equal(platform.waitForHeldAcquire(5000), true);
    platform.releaseAcquire(100);
    native.stopCapture();
    assert.equal(native.getCaptureState().state, 'stopped');
    assert.equal(await pending, null);
    assert.equal(platform.allReleased(), true, JSON.stringify(platform.liveReferences()));
  });
});

// Each call waits its own bound from the moment it was made: a thousand
// made together on a still screen end together, where one after another
// they would take sixteen seconds.
test('pending calls wait side by side', async (t) => {
  t.beforeEach(() => {
    startSession();
    platform.waitOnAcquire(true);
  });
  t.after(() => native.stopCapture());
  const CALLS = 1000;

  await t.test('on a still screen, all settle with null at about the same time', async () => {
    const started = Date.now();
    const frames = await Promise.all(Array.from({ length: CALLS }, () => native.getFrameAsync()));
    const took = Date.now() - started;
    assert.ok(frames.every((frame) => frame === null));
    assert.ok(took < 1000, `${CALLS} pending calls took ${took} ms`);
  });

  await t.test('on a changing screen, in order, each frame given once', async () => {
    const pictures = [1, 2].map((seed) => platform.patternPixels(WIDTH, HEIGHT, seed));
    for (let i = 1; i <= 40; i++) platform.queueFrame(pictures[i % 2], i);
    const order = [];
    const calls = Array.from({ length: CALLS }, (_, i) => native.getFrameAsync().then((frame) => {
      order.push(i);
      return frame;
    }));
    const frames = await Promise.all(calls);
    assert.deepEqual(order, [...Array(CALLS).keys()], 'settled in the order asked');
    const stamps = frames.filter((frame) => frame !== null).map((frame) => frame.timestamp);
    assert.deepEqual(stamps, Array.from({ length: 40 }, (_, i) => i + 1), 'every frame once, oldest call first');
    assert.ok(frames.slice(0, 40).every((frame) => frame !== null), 'the frames went to the oldest calls');
  });
});
