'use strict';
// The Windows module in the Windows Node.js, under wine on an X server of its
// own (scripts/test-windows). Wine's DXGI enumerates the X screen as adapter 0
// with one output, and creates Direct3D 11 devices, but its DuplicateOutput
// is not implemented (E_NOTIMPL, 0x80004001): so every set-up that reaches
// the duplication fails there, after the module has been bound to the
// runtime, has read its arguments and has enumerated the real SDK objects.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runModule } = require('./run-module');

const [W, H] = (process.env.QM_SCREEN_SIZE || '').split('x').map(Number);
if (!(W > 0 && H > 0)) throw new Error('QM_SCREEN_SIZE (WIDTHxHEIGHT of the X screen) is not set');

const DEFAULT = '[Native] StartCapture default (index 0)';
const NOT_IMPLEMENTED = '[DXGICapturer] DuplicateOutput failed: 0x80004001';
// The adapter line comes through the wide-character stream; wine names its
// adapter after a real graphics card.
const ADAPTER = /^\[DXGICapturer\] Adapter 0: [\x20-\x7e]*[\x21-\x7e]$/;
const OUTPUT = `[DXGICapturer] Adapter 0 Output 0: (0,0) - (${W},${H})`;
const byIndex = (n) => `[Native] StartCapture by index: ${n}`;
const byPosition = (x, y) => `[Native] StartCapture by position: (${x}, ${y})`;
const noOutput = (x, y) => `[DXGICapturer] No output found for position (${x},${y}), using default`;
const found = (x, y) => [byPosition(x, y), ADAPTER, OUTPUT, '[DXGICapturer] Found matching output!', NOT_IMPLEMENTED];
const notFound = (x, y) => [byPosition(x, y), ADAPTER, OUTPUT, noOutput(x, y), NOT_IMPLEMENTED];

// Run in this order in one process: the cases after the first failed
// duplication show that its hexadecimal result code leaves later numbers in
// decimal ("by index: 10", not "by index: a").
const START_CASES = [
  { name: 'no argument selects output 0', args: [], lines: [DEFAULT, NOT_IMPLEMENTED] },
  { name: 'a number followed by a string selects the index form', args: [10, '20'], lines: [byIndex(10)] },
  { name: 'a numeric string is not a number', args: ['1'], lines: [DEFAULT, NOT_IMPLEMENTED] },
  { name: 'null is not a number', args: [null], lines: [DEFAULT, NOT_IMPLEMENTED] },
  { name: 'a non-number first argument selects the default whatever follows', args: ['0', 0], lines: [DEFAULT, NOT_IMPLEMENTED] },
  { name: 'index 0', args: [0], lines: [byIndex(0), NOT_IMPLEMENTED] },
  { name: 'a fraction is cut toward zero (no output 1 here)', args: [1.9], lines: [byIndex(1)] },
  { name: 'NaN is index 0', args: ['NaN'], lines: [byIndex(0), NOT_IMPLEMENTED] },
  { name: 'index -1 finds no output', args: [-1], lines: [byIndex(-1)] },
  { name: 'the top-left pixel selects the output', args: [0, 0], lines: found(0, 0) },
  { name: 'the bottom-right pixel selects the output', args: [W - 1, H - 1], lines: found(W - 1, H - 1) },
  { name: 'the right edge is outside', args: [W, 0], lines: notFound(W, 0) },
  { name: 'a point left of the desktop falls back to the default', args: [-1920, 0], lines: notFound(-1920, 0) },
  { name: 'arguments after the second are ignored', args: [0, 0, 'x'], lines: found(0, 0) },
];

// The three script functions first; a build with the session's functions
// adds the others, in this order, and nothing else.
const SCRIPT_FUNCTIONS = ['startCapture', 'stopCapture', 'getFrame'];
const SESSION_FUNCTIONS = ['getFrameAsync', 'getCaptureState', 'getPointer', 'listDisplays', 'requestKeyframe', 'timestampToTime',
  'setLogger', 'openCapture'];
const exportedKeys = (keys) => [...SCRIPT_FUNCTIONS, ...(keys.includes('getFrameAsync') ? SESSION_FUNCTIONS : [])];

function assertLines(actual, expected) {
  assert.equal(actual.length, expected.length, `lines:\n${actual.join('\n')}`);
  expected.forEach((want, i) => {
    if (want instanceof RegExp) assert.match(actual[i], want, `line ${i}`);
    else assert.equal(actual[i], want, `line ${i}`);
  });
}

function assertClean(run) {
  assert.equal(run.error, undefined);
  assert.equal(run.signal, null);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.equal(run.done, true, run.stdout);
  assert.deepEqual(run.stray, [], 'no line outside a call (nothing at load)');
  assert.doesNotMatch(run.stderr, /\[(Native|DXGICapturer|TileEncoder)\]/, 'nothing on standard error');
}

test('in the Windows Node.js', async (t) => {
  const calls = [
    ['getFrame'],
    ...START_CASES.map((c) => ['startCapture', ...c.args]),
    ['getFrame'],
    ['getFrame', 1, 2],
    ['stopCapture'],
    ['stopCapture', 'ignored'],
    ['getFrame'],
  ];
  const run = runModule(calls);

  await t.test('the module loads and runs every call', () => assertClean(run));

  await t.test('the export object holds the script functions, unnamed, in order', () => {
    const keys = exportedKeys(run.loaded.keys);
    assert.deepEqual(run.loaded, {
      keys,
      types: keys.map(() => 'function'),
      names: keys.map(() => ''),
    });
  });

  await t.test('getFrame before any startCapture is null', () => {
    assert.deepEqual(run.calls[0].outcome, { type: 'null', value: null });
    assert.deepEqual(run.calls[0].lines, []);
  });

  await t.test('startCapture', async (t2) => {
    for (const [i, c] of START_CASES.entries()) {
      await t2.test(`${c.name}: (${c.args.map((a) => JSON.stringify(a)).join(', ')})`, () => {
        const call = run.calls[1 + i];
        assert.deepEqual(call.call, ['startCapture', ...c.args]);
        assertLines(call.lines, c.lines);
        assert.deepEqual(call.outcome, { type: 'boolean', value: false });
      });
    }
  });

  // The module's C runtime writes a wide character to a stream in binary
  // mode as its two UTF-16 bytes; a child that Node.js starts inherits its
  // standard output in binary mode (libuv marks no handle as text).
  // (The case tests above read such a line back as text.)
  await t.test('the adapter line is written as text when standard output is inherited from Node.js', () => {
    assert.deepEqual(run.calls.flatMap((c) => c.wideLines), []);
  });

  await t.test('after a failed start getFrame is null and stopCapture is undefined, twice', () => {
    const rest = run.calls.slice(1 + START_CASES.length);
    assert.deepEqual(rest.map((c) => c.outcome), [
      { type: 'null', value: null },
      { type: 'null', value: null },
      { type: 'undefined' },
      { type: 'undefined' },
      { type: 'null', value: null },
    ]);
    assert.deepEqual(rest.flatMap((c) => c.lines), []);
  });
});

test('without duplication the failed start is unsupported, with wine\'s code', () => {
  const run = runModule([['startCapture'], ['getCaptureState'], ['stopCapture'], ['getCaptureState']]);
  assertClean(run);
  assert.deepEqual(run.calls.map((c) => c.outcome), [
    { type: 'boolean', value: false },
    { type: 'object', value: { state: 'failed', reason: 'unsupported', code: '0x80004001', recoveries: 0 } },
    { type: 'undefined' },
    { type: 'object', value: { state: 'stopped', recoveries: 0 } },
  ]);
});

test('the module binds to the executable that loads it, whatever its name', (t) => {
  // A copy of node.exe under another name, alone in its folder and with no
  // node.exe on the search path: without the delay-load hook the module's
  // Node-API imports would look for a node.exe that is not there.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-host-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const host = path.join(dir, 'quillmere-host.exe');
  fs.copyFileSync(process.execPath, host);
  const systemRoot = process.env.SystemRoot || 'C:\\windows';
  const env = { ...process.env, PATH: `${systemRoot}\\system32;${systemRoot}` };
  delete env.Path;

  const run = runModule([['startCapture'], ['startCapture', 0, 0], ['stopCapture']],
    { execPath: host, cwd: dir, env });
  assertClean(run);
  assert.equal(path.basename(run.load.execPath).toLowerCase(), 'quillmere-host.exe');
  assert.deepEqual(run.loaded.keys, exportedKeys(run.loaded.keys));
  assertLines(run.calls[0].lines, [DEFAULT, NOT_IMPLEMENTED]);
  assertLines(run.calls[1].lines, found(0, 0));
  assert.deepEqual(run.calls.map((c) => c.outcome),
    [{ type: 'boolean', value: false }, { type: 'boolean', value: false }, { type: 'undefined' }]);
});
