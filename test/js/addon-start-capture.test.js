'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTestModule, scriptPlatform, runChild, HR, OUTPUTS } = require('./support/addon');

// Each case runs in its own process so that its console lines can be read
// exactly. `args` is JavaScript source for the argument list.
const FORM_CASES = [
  { name: 'no argument', args: '', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'null', args: 'null', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'a numeric string', args: '"1"', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'a BigInt', args: '1n', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'a string then a number', args: '"x", 1', line: 'StartCapture default (index 0)', output: 0 },
  { name: '1.9 (cut toward zero)', args: '1.9', line: 'StartCapture by index: 1', output: 1 },
  { name: 'NaN', args: 'NaN', line: 'StartCapture by index: 0', output: 0 },
  { name: '2**32 + 1 (low 32 bits)', args: '2 ** 32 + 1', line: 'StartCapture by index: 1', output: 1 },
  { name: '-1 (no such output)', args: '-1', line: 'StartCapture by index: -1', output: null, enumIndex: 0xFFFFFFFF },
  { name: 'a number then a string', args: '10, "20"', line: 'StartCapture by index: 10', output: null, enumIndex: 10 },
  { name: '-1920 and 0', args: '-1920, 0', line: 'StartCapture by position: (-1920, 0)', output: 0, noMatch: true },
  { name: '-100 and 50', args: '-100, 50', line: 'StartCapture by position: (-100, 50)', output: 2 },
  { name: 'three arguments', args: '400.7, 5, 99', line: 'StartCapture by position: (400, 5)', output: 1 },
  // An options object, last, changes none of the forms above.
  { name: 'options alone', args: '{ refresh: 50 }', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'an index and options', args: '1, { threads: 1 }', line: 'StartCapture by index: 1', output: 1 },
  { name: 'a point and options', args: '-100, 50, {}', line: 'StartCapture by position: (-100, 50)', output: 2 },
  { name: 'a point, more, and options', args: '400, 5, 99, { refresh: 1 }', line: 'StartCapture by position: (400, 5)', output: 1 },
  { name: 'options, then a number', args: '{}, 1', line: 'StartCapture default (index 0)', output: 0 },
  { name: 'an index and null', args: '1, null', line: 'StartCapture by index: 1', output: 1 },
  { name: 'an index and an array', args: '1, []', line: 'StartCapture by index: 1', output: 1 },
];

for (const c of FORM_CASES) {
  test(`startCapture(${c.args}): ${c.name}`, () => {
    const child = runChild(`
      platform.reset();
      const adapter = platform.addAdapter('Test Adapter');
      for (const o of ${JSON.stringify(OUTPUTS)}) platform.addOutput(adapter, ...o.rect, o.width, o.height);
      const started = native.startCapture(${c.args});
      report({
        started,
        duplicated: platform.calls('DuplicateOutput').map((call) => call.object),
        enumIndexes: platform.calls('EnumOutputs').map((call) => call.index),
        sessionLive: Object.keys(platform.liveReferences()).length > 0,
      });
    `);
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stderr, '');
    const { result } = child;
    const lines = child.stdout.split('\n');
    const native = lines.filter((l) => l.startsWith('[Native] '));

    assert.equal(lines[0], `[Native] ${c.line}`, 'the selection line comes first');
    if (c.output === null) {
      assert.equal(result.started, false);
      assert.deepEqual(native, [`[Native] ${c.line}`]);
      assert.deepEqual(result.duplicated, []);
      assert.equal(result.enumIndexes.at(-1), c.enumIndex);
      assert.equal(result.sessionLive, false, 'a failed set-up leaves nothing behind');
      return;
    }
    const { width, height } = OUTPUTS[c.output];
    assert.equal(result.started, true);
    // A position search that enumerated an output before gets it again as a
    // new object ("output0.0#2").
    assert.deepEqual(result.duplicated.map((label) => label.replace(/#\d+$/, '')), [`output0.${c.output}`]);
    assert.deepEqual(native, [`[Native] ${c.line}`, `[Native] Capture initialized: ${width}x${height}`]);
    // The encoder's line about its compressor follows the module's last line.
    const initialized = lines.indexOf(`[Native] Capture initialized: ${width}x${height}`);
    assert.match(lines[initialized + 1], /^\[TileEncoder\] /);
    assert.equal(lines.some((l) => l.includes('No output found for position')), Boolean(c.noMatch));
  });
}

test('session states', async (t) => {
  const native = loadTestModule();
  const platform = native.__testPlatform;
  const frame = () => platform.patternPixels(300, 200, 7);

  // Must run first: nothing has started a session in this process yet.
  await t.test('getFrame is null before any startCapture', () => {
    scriptPlatform(platform);
    platform.queueFrame(frame(), 1);
    assert.equal(native.getFrame(), null);
    assert.deepEqual(platform.sequence(), [], 'no platform call without a session');
  });

  t.beforeEach(() => {
    native.stopCapture();
    scriptPlatform(platform);
  });

  await t.test('getFrame is null after stopCapture, and every platform object is released', () => {
    assert.equal(native.startCapture(), true);
    platform.queueFrame(frame(), 1);
    assert.notEqual(native.getFrame(), null);
    assert.equal(native.stopCapture(), undefined);
    assert.equal(platform.allReleased(), true);
    platform.queueFrame(frame(), 2);
    assert.equal(native.getFrame(), null);
    assert.equal(platform.queuedFrames(), 1, 'no frame acquired without a session');
  });

  await t.test('getFrame is null after a failed startCapture', () => {
    platform.failAt('DuplicateOutput', HR.E_FAIL);
    assert.equal(native.startCapture(), false);
    platform.queueFrame(frame(), 1);
    assert.equal(native.getFrame(), null);
    assert.equal(platform.calls('AcquireNextFrame').length, 0);
    assert.equal(platform.allReleased(), true);
  });

  await t.test('startCapture during a session destroys the old one before creating the new', () => {
    assert.equal(native.startCapture(), true);
    for (let i = 0; i < 6; i++) platform.queueFrame(frame(), i + 1);
    for (let i = 0; i < 6; i++) native.getFrame();

    assert.equal(native.startCapture(1), true);
    const calls = platform.calls();
    const secondDevice = calls.map((c, i) => (c.op === 'D3D11CreateDevice' ? i : -1)).filter((i) => i >= 0)[1];
    const lastOldRelease = calls.findIndex((c) => c.op === 'Release' && c.object === 'device' && c.refCount === 0);
    assert.ok(lastOldRelease >= 0 && lastOldRelease < secondDevice,
      'the old device is gone before the new one is made');
    assert.deepEqual(Object.keys(platform.liveReferences()).sort(),
      ['context#2', 'device#2', 'duplication0.1'], 'only the new session holds objects');

    // A new encoder: the keyframe burst starts again.
    const pixels = platform.patternPixels(256, 128, 3);
    for (let i = 0; i < 5; i++) platform.queueFrame(pixels, 10 + i);
    for (let i = 0; i < 5; i++) assert.equal(native.getFrame()?.tiles.length, 2, `burst frame ${i + 1}`);
  });

  await t.test('startCapture during a session whose new set-up fails leaves no session', () => {
    assert.equal(native.startCapture(), true);
    platform.failAt('DuplicateOutput', HR.E_FAIL, 2);
    assert.equal(native.startCapture(), false);
    assert.equal(platform.allReleased(), true);
    platform.queueFrame(frame(), 1);
    assert.equal(native.getFrame(), null);
  });

  await t.test('stopCapture twice, and without a session, is harmless', () => {
    assert.equal(native.stopCapture(), undefined);
    assert.equal(native.startCapture(), true);
    assert.equal(native.stopCapture('ignored', 1), undefined);
    assert.equal(native.stopCapture(), undefined);
    assert.equal(platform.allReleased(), true);
    assert.deepEqual(platform.calls('Release').filter((c) => c.refCount < 0), [], 'nothing released twice');
  });

  await t.test('lost access gives null after the usual wait, then the session sets itself up again', () => {
    assert.equal(native.startCapture(), true);
    platform.queueFrame(frame(), 1);
    assert.notEqual(native.getFrame(), null);
    platform.failAt('AcquireNextFrame', HR.DXGI_ERROR_ACCESS_LOST, 2, true);
    // The first set-up again fails; the next comes after a pause.
    platform.failAt('D3D11CreateDevice', HR.E_FAIL, platform.calls('D3D11CreateDevice').length + 1, true);
    platform.queueFrame(frame(), 2);
    const lostAt = performance.now();
    assert.equal(native.getFrame(), null);
    assert.ok(performance.now() - lostAt >= 15, 'the loss is not answered at once');
    assert.equal(platform.allReleased(), true, 'the capturer gave up its platform objects');
    assert.equal(native.getCaptureState().state, 'recovering');

    // The session sets itself up again; its first frame starts a new burst.
    let recovered = null;
    for (let i = 0; i < 100 && recovered === null; i++) recovered = native.getFrame();
    assert.notEqual(recovered, null, 'a recovered session captures again');
    assert.equal(recovered.timestamp, 2);
    assert.equal(platform.calls('DuplicateOutput').length, 2);
    assert.equal(platform.calls('D3D11CreateDevice').length, 3, 'one failed attempt, one that worked');
    assert.equal(native.getCaptureState().recoveries, 1);
    assert.equal(native.startCapture(), true);
    assert.equal(native.getCaptureState().recoveries, 0, 'counted per session');
  });

  native.stopCapture();
});
