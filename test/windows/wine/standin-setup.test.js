'use strict';
// Set-up of the Windows module on real Desktop Duplication objects: the
// stand-in d3d11.dll and dxgi.dll (test/windows/standin) with two adapters,
// in a child process each run, so that every console line can be checked.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runModule } = require('./run-module');

// The adapter line is the module's one line through the wide-character
// stream.
const LAYOUT = [
  { description: 'Stand-in Graphics A', outputs: [{ rect: [0, 0, 1280, 720] }, { rect: [1280, 0, 2304, 768] }] },
  { description: 'Stand-in Graphics (B) 2', outputs: [{ rect: [-1024, -100, 0, 668] }] },
];
const envFor = (layout) => ({ ...process.env, QM_STANDIN_LAYOUT: JSON.stringify(layout) });
const ENV = envFor(LAYOUT);

const adapter = (a) => `[DXGICapturer] Adapter ${a}: ${LAYOUT[a].description}`;
const output = (a, o) => {
  const [l, t, r, b] = LAYOUT[a].outputs[o].rect;
  return `[DXGICapturer] Adapter ${a} Output ${o}: (${l},${t}) - (${r},${b})`;
};
const ALL_OUTPUTS = [adapter(0), output(0, 0), output(0, 1), adapter(1), output(1, 0)];
const ready = (w, h) => [
  `[DXGICapturer] Successfully initialized: ${w}x${h}`,
  `[Native] Capture initialized: ${w}x${h}`,
  '[TileEncoder] libjpeg-turbo Initialized Successfully',
];
const DEFAULT = '[Native] StartCapture default (index 0)';
const byIndex = (n) => `[Native] StartCapture by index: ${n}`;
const byPosition = (x, y) => `[Native] StartCapture by position: (${x}, ${y})`;
const FOUND = '[DXGICapturer] Found matching output!';

const CASES = [
  { name: 'no argument: output 0 of the first adapter', args: [], lines: [DEFAULT, ...ready(1280, 720)], value: true },
  { name: 'true is no number: the default', args: [true], lines: [DEFAULT, ...ready(1280, 720)], value: true },
  { name: 'index 1: the second output of the first adapter', args: [1], lines: [byIndex(1), ...ready(1024, 768)], value: true },
  { name: 'index 2: the first adapter has two outputs', args: [2], lines: [byIndex(2)], value: false },
  {
    name: 'a point on the second adapter',
    args: [-1, 0],
    lines: [byPosition(-1, 0), ...ALL_OUTPUTS, FOUND, ...ready(1024, 768)],
    value: true,
  },
  {
    name: 'a point on the first adapter\'s second output stops the enumeration there',
    args: [1280, 767],
    lines: [byPosition(1280, 767), adapter(0), output(0, 0), output(0, 1), FOUND, ...ready(1024, 768)],
    value: true,
  },
  {
    name: 'a point on no output: every output listed, then the default',
    args: [5000, 5000],
    lines: [byPosition(5000, 5000), ...ALL_OUTPUTS,
      '[DXGICapturer] No output found for position (5000,5000), using default', ...ready(1280, 720)],
    value: true,
  },
];

function assertClean(run) {
  assert.equal(run.error, undefined);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.equal(run.done, true, run.stdout);
  assert.deepEqual(run.stray, []);
  assert.deepEqual(run.calls.flatMap((c) => c.wideLines), [], 'the adapter lines are written as text');
}

test('startCapture on the stand-in\'s adapters', async (t) => {
  const run = runModule([...CASES.map((c) => ['startCapture', ...c.args]), ['stopCapture']], { env: ENV });
  await t.test('the child ran every call', () => assertClean(run));
  for (const [i, c] of CASES.entries()) {
    await t.test(c.name, () => {
      assert.deepEqual(run.calls[i].lines, c.lines);
      assert.deepEqual(run.calls[i].outcome, { type: 'boolean', value: c.value });
    });
  }
});

test('set-up failures of the platform are results, with their lines', async (t) => {
  const DENIED = '[DXGICapturer] DuplicateOutput failed: 0x80070005';
  const run = runModule([
    ['@screen', 'fail', 'DuplicateOutput', 'E_ACCESSDENIED', 1],
    ['startCapture'],
    ['startCapture', 0],
    ['@screen', 'secureDesktop', true],
    ['startCapture', -1, 0],
    ['@screen', 'secureDesktop', false],
    ['@screen', 'fail', 'CreateFactory', 'E_FAIL', 1],
    ['startCapture', 0, 0],
    ['@screen', 'fail', 'CreateDevice', 'DXGI_ERROR_UNSUPPORTED', 1],
    ['startCapture'],
    ['getFrame'],
    ['startCapture', 0, 0],
    ['@screen', 'counters'],
  ], { env: ENV });
  assertClean(run);
  const starts = run.calls.filter((c) => c.call[0] === 'startCapture');
  const cases = [
    ['a refused duplication', [DEFAULT, DENIED], false],
    ['the next one succeeds', [byIndex(0), ...ready(1280, 720)], true],
    ['the secure desktop refuses every duplication', [byPosition(-1, 0), ...ALL_OUTPUTS, FOUND, DENIED], false],
    ['no factory', [byPosition(0, 0), '[DXGICapturer] Failed to create DXGI Factory'], false],
    ['no device for the default adapter', [DEFAULT], false],
    ['all well again', [byPosition(0, 0), adapter(0), output(0, 0), FOUND, ...ready(1280, 720)], true],
  ];
  for (const [i, [name, lines, value]] of cases.entries()) {
    await t.test(name, () => {
      assert.deepEqual(starts[i].lines, lines);
      assert.deepEqual(starts[i].outcome, { type: 'boolean', value });
    });
  }
  await t.test('after a failed set-up getFrame is null', () => {
    assert.deepEqual(run.calls.find((c) => c.call[0] === 'getFrame').outcome, { type: 'null', value: null });
  });
  await t.test('every failed set-up released what it had made', () => {
    // Only the last session's objects are alive: device, context, duplication
    // and its desktop image.
    assert.equal(run.calls[run.calls.length - 1].outcome.value.liveObjects, 4);
  });
});

// Adapter names beyond ASCII reach a pipe or a file whole, as UTF-8, and
// the lines after them are all there: twice over, so that a name cannot
// silence the lines of a later set-up either.
test('adapter names beyond ASCII come out whole, and so do the lines after them', () => {
  // ASCII, Latin-1, U+2122 and CJK, an emoji (a surrogate pair): as many
  // adapters as the stand-in holds.
  const names = ['Stand-in Graphics', 'Grafik Müller Ærø', 'Radeon\u2122 显卡 图形', 'GPU \u{1F680} Turbo'];
  const layout = names.map((description, a) => ({ description, outputs: [{ rect: [a * 100, 0, a * 100 + 100, 80] }] }));
  const last = names.length - 1;
  const run = runModule([['startCapture', last * 100 + 10, 10], ['startCapture', last * 100 + 20, 20], ['getFrame']],
    { env: envFor(layout) });
  assertClean(run);
  for (const [i, [x, y]] of [[last * 100 + 10, 10], [last * 100 + 20, 20]].entries()) {
    const expected = [byPosition(x, y)];
    names.forEach((description, a) => {
      expected.push(`[DXGICapturer] Adapter ${a}: ${description}`,
        `[DXGICapturer] Adapter ${a} Output 0: (${a * 100},0) - (${a * 100 + 100},80)`);
    });
    expected.push(FOUND, ...ready(100, 80));
    assert.deepEqual(run.calls[i].lines, expected);
    assert.deepEqual(run.calls[i].outcome, { type: 'boolean', value: true });
  }
  assert.deepEqual(run.calls.flatMap((c) => c.wideLines), [], 'as text, not UTF-16');
  assert.equal(run.calls[2].outcome.type, 'object', 'the first frame of the session');
});
