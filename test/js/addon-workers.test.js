'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { loadTestModule, scriptPlatform, OUTPUTS, TEST_MODULE } = require('./support/addon');

// Each worker loads the module itself and calls the three functions in a
// random order for a while, feeding the platform frames as it goes, and
// checks every result it gets. It reports the problems it saw.
const WORKER_SOURCE = `
  const { parentPort, workerData } = require('node:worker_threads');
  const native = require(workerData.module);
  const platform = native.__testPlatform;
  const sizes = new Set(workerData.outputs.map((o) => o.width + 'x' + o.height));
  const pixels = platform.patternPixels(300, 200, workerData.seed);
  const problems = [];
  const counts = { started: 0, frames: 0, tiles: 0 };
  let n = 0;
  function check(frame) {
    if (frame === null) return;
    if (!sizes.has(frame.width + 'x' + frame.height)) problems.push('size ' + frame.width + 'x' + frame.height);
    if (!Array.isArray(frame.tiles) || frame.tiles.length === 0) problems.push('tiles');
    for (const t of frame.tiles) {
      const w = Math.min(128, frame.width - t.x);
      const h = Math.min(128, frame.height - t.y);
      if (t.x % 128 || t.y % 128 || t.width !== w || t.height !== h) problems.push('tile ' + JSON.stringify(t));
      if (!Buffer.isBuffer(t.data) || t.data[0] !== 0xFF || t.data[1] !== 0xD8) problems.push('data');
    }
    counts.frames++;
    counts.tiles += frame.tiles.length;
  }
  const end = Date.now() + workerData.ms;
  while (Date.now() < end && (workerData.forever || problems.length < 10)) {
    const pick = (n++ * 7 + workerData.seed) % 10;
    if (pick < 2) {
      const started = native.startCapture(...[[], [1], [400, 10], [-50, 5], [9]][n % 5]);
      if (typeof started !== 'boolean') problems.push('startCapture gave ' + started);
      if (started) counts.started++;
    } else if (pick < 3) {
      const stopped = native.stopCapture();
      if (stopped !== undefined) problems.push('stopCapture gave ' + stopped);
    } else {
      if (platform.queuedFrames() < 4) platform.queueFrame(pixels, n);
      check(native.getFrame());
    }
  }
  parentPort.postMessage({ problems, counts });
`;

function startWorkers(count, options) {
  return Array.from({ length: count }, (_, i) => new Worker(WORKER_SOURCE, {
    eval: true,
    workerData: { module: TEST_MODULE, outputs: OUTPUTS, seed: i + 1, ...options },
  }));
}

test('worker threads calling the three functions at once', async (t) => {
  const native = loadTestModule();
  const platform = native.__testPlatform;

  await t.test('run side by side without corrupting the session', async () => {
    scriptPlatform(platform);
    const workers = startWorkers(4, { ms: 1500 });
    const reports = await Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    })));
    for (const [i, report] of reports.entries()) {
      assert.deepEqual(report.problems, [], `worker ${i}`);
      assert.ok(report.counts.started > 0 && report.counts.frames > 0, `worker ${i} did work: ${JSON.stringify(report.counts)}`);
    }
    await Promise.all(workers.map((worker) => worker.terminate()));
    native.stopCapture();
    assert.equal(platform.allReleased(), true, JSON.stringify(platform.liveReferences()));
  });

  await t.test('survive being terminated in the middle of a call', async () => {
    scriptPlatform(platform);
    for (let round = 0; round < 5; round++) {
      const workers = startWorkers(3, { ms: 60000, forever: true });
      await new Promise((resolve) => setTimeout(resolve, 150 + round * 40));
      await Promise.all(workers.map((worker) => worker.terminate()));
    }
    // The process is still here, and the session still works.
    assert.equal(native.startCapture(), true);
    platform.queueFrame(platform.patternPixels(300, 200, 9), 1);
    assert.notEqual(native.getFrame(), null);
    native.stopCapture();
    assert.equal(platform.allReleased(), true);
  });
});

// On Linux a timestamp is 100-ns ticks of CLOCK_MONOTONIC, the clock of
// process.hrtime; each thread's performance.now() has an origin of its own.
test('timestampToTime gives each thread its own performance.now() time', { skip: process.platform !== 'linux' && 'Linux ticks' }, async () => {
  const source = `
    const native = require(${JSON.stringify(TEST_MODULE)});
    const ticks = Number(process.hrtime.bigint() / 100n);
    const result = { time: native.timestampToTime(ticks), now: performance.now() };
    if (require('node:worker_threads').parentPort) require('node:worker_threads').parentPort.postMessage(result);
    else module.exports = result;
  `;
  const inWorker = await new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const native = loadTestModule();
  const ticks = Number(process.hrtime.bigint() / 100n);
  const inMain = { time: native.timestampToTime(ticks), now: performance.now() };
  for (const [where, { time, now }] of [['main thread', inMain], ['worker', inWorker]]) {
    assert.ok(time <= now && time > now - 5, `${where}: ${time} vs performance.now() ${now}`);
  }
});
