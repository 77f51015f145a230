'use strict';
// Where the module's console lines go: stdout by default, QUILLMERE_LOG, and
// setLogger with a function, a stream's name or null. Each case runs in a
// child of its own, whose stdout and stderr show where the lines went.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/addon');

// A default start on one 300 x 200 output: the lines it writes, in order.
const START = `
  platform.reset();
  platform.addOutput(platform.addAdapter('A'), 0, 0, 300, 200, 300, 200);
  native.startCapture();
`;
const START_LINES = [
  '[Native] StartCapture default (index 0)',
  '[DXGICapturer] Successfully initialized: 300x200',
  '[Native] Capture initialized: 300x200',
  '[TileEncoder] libjpeg-turbo Initialized Successfully',
];
const lines = (text) => text.split('\n').filter(Boolean);

test('QUILLMERE_LOG chooses where the lines go by default', () => {
  const cases = [
    { value: undefined, stdout: START_LINES, stderr: [] },
    { value: 'stdout', stdout: START_LINES, stderr: [] },
    { value: 'stderr', stdout: [], stderr: START_LINES },
    { value: 'off', stdout: [], stderr: [] },
    { value: 'loud', stdout: START_LINES, stderr: [] },
  ];
  for (const c of cases) {
    const child = runChild(START, { env: c.value === undefined ? {} : { QUILLMERE_LOG: c.value } });
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(lines(child.stdout), c.stdout, `QUILLMERE_LOG=${c.value}: stdout`);
    assert.deepEqual(lines(child.stderr), c.stderr, `QUILLMERE_LOG=${c.value}: stderr`);
  }
});

test('setLogger with a function: every line in order with its level, from every thread, none on stdout', () => {
  const child = runChild(`
    const got = [];
    native.setLogger((line, level) => got.push([level, line]));
    ${START}
    const pixels = platform.patternPixels(300, 200, 1);
    (async () => {
      // The burst's last frame is encoded on the capture thread, which logs its line.
      for (let i = 1; i <= 5; i++) { platform.queueFrame(pixels, i); await native.getFrameAsync(); }
      platform.failAt('AcquireNextFrame', 0x887A0026, platform.calls('AcquireNextFrame').length + 1, true);
      await native.getFrameAsync();
      native.stopCapture();
      await new Promise((resolve) => setTimeout(resolve, 50));
      report(got);
    })();
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, '');
  const got = child.result;
  assert.deepEqual(got.slice(0, 5), [...START_LINES, '[TileEncoder] Keyframe burst complete (5 frames)']
    .map((line) => ['info', line]));
  assert.deepEqual(got[5], ['warn', '[Native] Capture lost: DXGI_ERROR_ACCESS_LOST (0x887A0026), recovering']);
});

test('setLogger switches between the streams, off and back to the default', () => {
  const child = runChild(`
    native.setLogger('stderr');
    ${START}
    native.setLogger('off');
    native.startCapture();
    native.setLogger(null);
    native.startCapture();
    native.stopCapture();
  `, { env: { QUILLMERE_LOG: 'stdout' } });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(lines(child.stderr), START_LINES);
  assert.deepEqual(lines(child.stdout), START_LINES, 'once: the start made while off wrote nothing');
});

test('setLogger refuses anything else', () => {
  const native = require('./support/addon').loadTestModule();
  for (const bad of [undefined, 'console', 42, {}, true]) {
    assert.throws(() => native.setLogger(bad), { name: 'TypeError', message: /setLogger: expects a function/ });
  }
});

test('a logger that falls behind gets the first 10,000 lines and a count of the rest', () => {
  const child = runChild(`
    const got = [];
    native.setLogger((line, level) => got.push([level, line]));
    ${START}
    // Nothing reaches the logger until the event loop runs again.
    for (let i = 1; i < 3000; i++) native.startCapture();
    native.stopCapture();
    setTimeout(() => report({ count: got.length, last: got[got.length - 1], first: got[0] }), 50);
  `);
  assert.equal(child.status, 0, child.stderr);
  const logged = 3000 * START_LINES.length;
  assert.equal(child.result.count, 10001);
  assert.deepEqual(child.result.first, ['info', START_LINES[0]]);
  assert.deepEqual(child.result.last,
    ['warn', `[Native] ${logged - 10000} log lines dropped: the logger fell behind`]);
});

test('when the worker that set a logger ends, the lines go to the default again', () => {
  const child = runChild(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const native = require(process.env.QM_TEST_MODULE);
      native.setLogger(() => {});
      require('node:worker_threads').parentPort.postMessage('set');
    \`, { eval: true });
    worker.once('message', async () => {
      await worker.terminate();
      ${START}
      native.stopCapture();
    });
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(lines(child.stdout), START_LINES);
});
